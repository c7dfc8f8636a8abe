"""Several processes storing at once: every acknowledged store is in the file at the end."""
import pytest

from kestrix import tunekeep

STORE_AND_ACKNOWLEDGE = """
import os, sys, time
from kestrix import tunekeep
writer, count = sys.argv[1], int(sys.argv[2])
print("ready", flush=True)
while not os.path.exists("go"):  # all writers start together
    time.sleep(0.001)
for index in range(count):
    tunekeep.store_readings(tunekeep.IR_SENSOR, index, -index, f"{writer}-{index}")
    print(index, flush=True)
"""


@pytest.mark.timeout(240)
def test_concurrent_writers_lose_no_acknowledged_store(workdir, spawn_python):
    writers, count = 3, 120
    processes = [spawn_python(STORE_AND_ACKNOWLEDGE, f"w{w}", count) for w in range(writers)]
    acknowledged = []
    try:
        for process in processes:
            assert process.stdout.readline() == "ready\n"
        (workdir / "go").touch()
        for w, process in enumerate(processes):
            stdout, stderr = process.communicate(timeout=200)
            assert process.returncode == 0, stderr
            acknowledged += [f"w{w}-{index}" for index in map(int, stdout.split())]
    finally:
        for process in processes:
            process.kill()
    assert len(acknowledged) == writers * count
    names = tunekeep.get_set_names(tunekeep.IR_SENSOR)
    assert sorted(names) == sorted(acknowledged)
    for name in acknowledged[::17]:
        index = int(name.split("-")[1])
        assert tunekeep.get_readings(tunekeep.IR_SENSOR, name) == [index, -index]
