"""A store waiting for another writer's lock lets the rest of the program run: a robot program
that stores a calibration from a helper thread must not freeze its control loop for the wait."""
import pytest

# Holds the writers' lock (the directory's flock) itself, stores from a thread that must wait
# for it, and counts how often the main thread gets to run Python meanwhile.
WAIT_WHILE_LOCKED = """
import fcntl, os, threading, time
from kestrix import tunekeep
directory = os.open(".", os.O_RDONLY)
fcntl.flock(directory, fcntl.LOCK_EX)
stored = threading.Event()
def store():
    tunekeep.store_readings(tunekeep.IR_SENSOR, 700.0, 200.0, "waited")
    stored.set()
writer = threading.Thread(target=store)
writer.start()
time.sleep(0.2)  # the writer is now blocked on the lock
turns, end = 0, time.monotonic() + 0.5
while time.monotonic() < end:
    turns += 1
before_release = stored.is_set()
fcntl.flock(directory, fcntl.LOCK_UN)
writer.join()
print(turns, before_release, tunekeep.get_readings(tunekeep.IR_SENSOR, "waited")[0], flush=True)
"""


@pytest.mark.timeout(60)
def test_main_thread_runs_while_a_store_waits_for_the_lock(run_python):
    code, stdout, stderr = run_python(WAIT_WHILE_LOCKED, timeout=20)
    assert code == 0, stderr
    turns, stored_before_release, white = stdout.splitlines()[-1].split()  # after the log lines
    # Holding the interpreter lock through the wait would leave the main thread no turn at all
    # until the 30 s lock timeout; running freely it loops hundreds of thousands of times.
    assert int(turns) > 1000
    assert stored_before_release == "False" and float(white) == 700.0


# Threads of one process now store at the same time; the directory lock still makes them take turns.
STORE_FROM_THREADS = """
import threading
from kestrix import tunekeep
def store(writer):
    for index in range(40):
        tunekeep.store_readings(tunekeep.IR_SENSOR, index, -index, f"{writer}-{index}")
threads = [threading.Thread(target=store, args=(f"t{t}",)) for t in range(4)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(" ".join(sorted(tunekeep.get_set_names(tunekeep.IR_SENSOR))))
"""


@pytest.mark.timeout(120)
def test_threads_storing_at_once_lose_no_store(run_python):
    code, stdout, stderr = run_python(STORE_FROM_THREADS, timeout=100)
    assert code == 0, stderr
    assert sorted(stdout.splitlines()[-1].split()) == sorted(f"t{t}-{i}" for t in range(4) for i in range(40))
