"""SimBatch's thread count and time step: refused clearly when they are not what they must be,
and a clear error instead of a hang when the system refuses a worker thread."""

import subprocess
import sys
import textwrap

import numpy as np
import pytest

from kestrix import sim


@pytest.mark.parametrize("threads", [True, False, np.bool_(True), 1.5, 2.0, "2", [2]], ids=repr)
def test_threads_that_are_not_an_integer_are_refused_naming_the_argument(threads):
    with pytest.raises(TypeError, match=r"SimBatch: threads must be an integer or None, got .* \((bool|bool_|float|str|list)\)$"):
        sim.SimBatch([sim.SimWorld()], threads=threads)


@pytest.mark.parametrize("threads", [1, np.int64(2), np.uint8(3)], ids=repr)
def test_integer_thread_counts_of_any_kind_are_taken(threads):
    assert sim.SimBatch([sim.SimWorld()], threads=threads).threads == int(threads)


def test_a_huge_thread_count_is_out_of_range():
    with pytest.raises(ValueError, match=f"threads must be between 1 and 256, got {2**70}$"):
        sim.SimBatch([sim.SimWorld()], threads=2**70)


@pytest.mark.parametrize("dt", [True, np.bool_(False), "0.01", None, [0.01], 1j], ids=repr)
def test_time_steps_that_are_not_real_numbers_are_refused_and_step_nothing(dt):
    world = sim.SimWorld()
    world.set_motor_command(0, 100)
    world.set_motor_command(1, 100)
    world.tick(0.1)
    batch = sim.SimBatch([world], threads=1)
    before = batch.poses.copy()
    with pytest.raises(TypeError, match=r"SimBatch.step: dt_seconds must be a real number of seconds, got "):
        batch.step(np.full((1, 4), 100), dt)
    assert np.array_equal(batch.poses, before)


@pytest.mark.parametrize("dt", [0.01, 1, np.float32(0.01), np.float64(0.01), np.int32(1)], ids=repr)
def test_real_time_steps_of_any_kind_are_taken(dt):
    batch = sim.SimBatch([sim.SimWorld()], threads=1)
    poses, _ = batch.step(np.full((1, 4), 100), dt)
    assert poses[0, 0] > 0.0


# Caps the address space just above what the process uses, so that the system refuses the
# stacks of most worker threads, as a container's memory or pid limit does.
REFUSED_THREADS = textwrap.dedent("""
    import resource
    import numpy as np
    from kestrix import sim
    worlds = [sim.SimWorld() for _ in range(4)]
    with open("/proc/self/status") as status:
        used = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    limit = used + 24 * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        sim.SimBatch(worlds, threads=64)
    except RuntimeError as error:
        print(error)
    batch = sim.SimBatch(worlds, threads=1)
    poses, _ = batch.step(np.full((4, 4), 100), 0.1)
    print("stepped", poses[0, 0] > 0)
""")


def test_a_refused_worker_thread_raises_instead_of_hanging():
    try:
        result = subprocess.run([sys.executable, "-c", REFUSED_THREADS], capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("SimBatch hung when the system refused a worker thread")
    assert result.returncode == 0, result.stderr
    message, stepped = result.stdout.splitlines()
    assert message.startswith("SimBatch: cannot run with threads=64: worker thread "), message
    assert "could not be started: Resource temporarily unavailable; ask for fewer threads" in message
    assert stepped == "stepped True"
