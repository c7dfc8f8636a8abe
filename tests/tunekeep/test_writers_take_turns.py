"""Writers in several processes take turns on one calibration file: through links from several
working directories, and fairly enough that a writer never starves behind one storing in a loop."""
import pytest

from kestrix import tunekeep

# Stores sets named "<writer>-<index>" from the working directory argv[2], for `count` stores or,
# with a negative count, for as many as fit in -count seconds after all writers start together;
# then prints how many stores returned (each acknowledged), so that nothing slows the loop.
WRITER = """
import os, sys, time
from kestrix import tunekeep
writer, workdir, count = sys.argv[1], sys.argv[2], float(sys.argv[3])
os.chdir(workdir)
print("ready", flush=True)
while not os.path.exists(sys.argv[4]):
    time.sleep(0.001)
end = time.monotonic() - count if count < 0 else None
index = 0
while (index < count) if end is None else (time.monotonic() < end):
    tunekeep.store_readings(tunekeep.IR_SENSOR, index, -index, f"{writer}-{index}")
    index += 1
print(index, flush=True)
"""


def run_writers(workdir, spawn_python, homes, count):
    """One writer per entry of homes, started together; {writer name: acknowledged indices}."""
    go = workdir / "go"
    processes = {f"w{i}": spawn_python(WRITER, f"w{i}", home, count, go) for i, home in enumerate(homes)}
    acknowledged = {}
    try:
        for process in processes.values():
            assert process.stdout.readline() == "ready\n"
        go.touch()
        for name, process in processes.items():
            stdout, stderr = process.communicate(timeout=120)
            assert process.returncode == 0, stderr
            acknowledged[name] = list(range(int(stdout)))
    finally:
        for process in processes.values():
            process.kill()
    return acknowledged


def lost_stores(acknowledged, names):
    return sorted({f"{writer}-{index}" for writer, indices in acknowledged.items() for index in indices} - set(names))


@pytest.mark.timeout(300)
def test_writers_reaching_one_file_through_links_lose_no_store(workdir, spawn_python, monkeypatch):
    target = workdir / "shared" / "calibration.yml"
    target.parent.mkdir()
    homes = []
    for robot in ("robot_a", "robot_b"):
        home = workdir / robot
        home.mkdir()
        (home / "kestix.calibration.yml").symlink_to(target)
        homes += [home, home]
    acknowledged = run_writers(workdir, spawn_python, homes, 60)
    assert all(len(indices) == 60 for indices in acknowledged.values())
    monkeypatch.chdir(homes[0])
    assert lost_stores(acknowledged, tunekeep.get_set_names(tunekeep.IR_SENSOR)) == []
    assert (homes[0] / "kestix.calibration.yml").is_symlink() and (homes[2] / "kestix.calibration.yml").is_symlink()


@pytest.mark.timeout(300)
def test_every_writer_progresses_while_others_store_in_a_loop(workdir, spawn_python):
    acknowledged = run_writers(workdir, spawn_python, [workdir] * 2, -3)
    counts = sorted(len(indices) for indices in acknowledged.values())
    # Waiting in turn, the two stored 22 to 43 times each on a loaded machine; polling for the
    # lock, the waiting one stored once against the other's 136 to 147.
    assert counts[0] >= 3 and counts[0] * 4 >= counts[-1], counts
    assert lost_stores(acknowledged, tunekeep.get_set_names(tunekeep.IR_SENSOR)) == []
