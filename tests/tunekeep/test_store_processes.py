"""Whole-process behaviour: the log record, write failures, crashes and concurrent readers."""
import random
import signal
import time

import pytest

from kestrix import tunekeep

LOG_FILE = ".kestrix/logs/libtrq.log"


def test_first_read_that_finds_a_set_writes_one_info_record(workdir, run_python):
    code, stdout, stderr = run_python("""
import os
from kestrix import tunekeep
assert tunekeep.get_readings(tunekeep.IR_SENSOR) == []
tunekeep.store_readings(tunekeep.IR_SENSOR, 1500, 300)
assert not tunekeep.get_readings(tunekeep.IR_SENSOR, "missing")
assert not os.path.exists(".kestrix"), "only a read that finds a set logs"
assert tunekeep.get_readings(tunekeep.IR_SENSOR) == [1500.0, 300.0]
""")
    assert code == 0, stderr
    lines = (workdir / LOG_FILE).read_text().splitlines()
    assert len(lines) == 2
    assert lines[0].endswith(f"Logging to directory: {workdir / '.kestrix' / 'logs'}")
    columns = lines[1].split(" | ")
    assert [columns[2].strip(), columns[3].strip(), columns[4]] == ["info", "t.CalibrationStore.cpp", "1500"]
    assert stdout.splitlines()[-1].endswith("| 1500")


def test_failed_logging_set_up_raises_and_returns_no_values(workdir, run_python):
    (workdir / ".kestrix").mkdir()
    (workdir / ".kestrix" / "logs").write_text("in the way")
    code, stdout, stderr = run_python("""
from kestrix import tunekeep
tunekeep.store_readings(tunekeep.IR_SENSOR, 1, 2)
try:
    tunekeep.get_readings(tunekeep.IR_SENSOR)
except RuntimeError as error:
    print(error)
""")
    assert code == 0, stderr
    assert "create_directories" in stdout


def test_unwritable_target_raises_runtime_error_naming_path_and_reason(workdir, calibration_file):
    calibration_file.symlink_to("no-such-dir/kestix.calibration.yml")
    with pytest.raises(RuntimeError, match=r"No such file or directory \[\./no-such-dir/kestix\.calibration\.yml\]"):
        tunekeep.store_readings(tunekeep.IR_SENSOR, 1, 2)
    assert [p.name for p in workdir.iterdir()] == [calibration_file.name]


def test_write_cut_short_raises_and_keeps_the_old_file(workdir, calibration_file, run_python):
    tunekeep.store_readings(tunekeep.IR_SENSOR, 1, 2, "first")
    before = calibration_file.read_bytes()
    code, stdout, stderr = run_python("""
import resource, signal, sys
from kestrix import tunekeep
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (int(sys.argv[1]), resource.RLIM_INFINITY))
try:
    tunekeep.store_readings(tunekeep.IR_SENSOR, 3, 4, "second")
except RuntimeError as error:
    print(error)
""", len(before))
    assert code == 0, stderr
    assert "File too large [./kestix.calibration.yml]" in stdout
    assert calibration_file.read_bytes() == before
    assert list(workdir.iterdir()) == [calibration_file]


STORE_FOREVER = """
import sys
from kestrix import tunekeep
index = int(sys.argv[1])
print("ready", flush=True)
while True:
    tunekeep.store_readings(tunekeep.IR_SENSOR, index, -index, f"s{index}")
    print(index, flush=True)
    index += 1
"""


def test_killed_writer_never_loses_stored_sets(spawn_python):
    rng = random.Random(6)
    acknowledged = -1
    for _ in range(12):
        writer = spawn_python(STORE_FOREVER, acknowledged + 1)
        assert writer.stdout.readline() == "ready\n"
        # Wait for one acknowledged store so that every round adds to the file.
        assert int(writer.stdout.readline()) == acknowledged + 1
        time.sleep(rng.uniform(0.0, 0.25))
        writer.send_signal(signal.SIGKILL)
        stdout, _ = writer.communicate(timeout=30)
        assert writer.returncode == -signal.SIGKILL
        acknowledged = max([acknowledged + 1, *map(int, stdout.split())])

        names = tunekeep.get_set_names(tunekeep.IR_SENSOR)
        stored = len(names)
        # The store that was cut off may or may not have landed; every acknowledged one has.
        assert stored in (acknowledged + 1, acknowledged + 2)
        assert names == [f"s{i}" for i in range(stored)]
        acknowledged = stored - 1
    for index in rng.sample(range(acknowledged + 1), 10):
        assert tunekeep.get_readings(tunekeep.IR_SENSOR, f"s{index}") == [index, -index]


POLL_NAMES = """
import sys, time
from kestrix import tunekeep
last, deadline = int(sys.argv[1]), time.monotonic() + 100
seen, states = [], set()
print("ready", flush=True)
while time.monotonic() < deadline:
    names = tunekeep.get_set_names(tunekeep.IR_SENSOR)
    if names != [f"s{i}" for i in range(len(names))] or len(names) < len(seen):
        sys.exit(f"inconsistent read after {seen}: {names}")
    seen = names
    states.add(len(names))
    if len(names) == last + 1:
        print(len(states), flush=True)
        sys.exit(0)
sys.exit("timed out")
"""

STORE_SETS = """
import sys
from kestrix import tunekeep
for index in range(int(sys.argv[1])):
    tunekeep.store_readings(tunekeep.IR_SENSOR, index, index, f"s{index}")
"""


def test_polling_reader_never_sees_a_partial_file(spawn_python):
    count = 200
    reader = spawn_python(POLL_NAMES, count - 1)
    assert reader.stdout.readline() == "ready\n"
    writer = spawn_python(STORE_SETS, count)
    try:
        assert writer.wait(timeout=100) == 0, writer.stderr.read()
        stdout, stderr = reader.communicate(timeout=10)
    finally:
        writer.kill()
        reader.kill()
    assert reader.returncode == 0, stderr
    assert int(stdout) > 10, "the reader saw too few intermediate files to overlap the writer"
