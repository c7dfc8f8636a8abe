"""Saving never destroys the recording already on disk, and a run that raises still leaves its recording."""

from __future__ import annotations

import errno
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

from kestrix import sim, testing
from kestrix.viz import Recorder, load, paths, save

FORMATS = [".mcap", ".npz", ".csv"]


def contents(path):
    return path.read_bytes()


@pytest.mark.parametrize("suffix", FORMATS)
def test_a_failing_write_leaves_the_old_file_and_no_litter(recorded, tmp_path, monkeypatch, suffix):
    target = save(recorded, tmp_path / f"run{suffix}")
    before = contents(target)
    real_fdopen = os.fdopen

    class DiskFull:
        """A file that takes 4 KiB and then reports a full disk."""

        def __init__(self, *args, **kwargs):
            self.inner = real_fdopen(*args, **kwargs)
            self.written = 0

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            self.inner.close()

        def write(self, data):
            self.written += len(data)
            if self.written > 4096:
                raise OSError(errno.ENOSPC, "No space left on device")
            return self.inner.write(data)

        def __getattr__(self, name):
            return getattr(self.inner, name)

        def close(self):
            self.inner.close()

    monkeypatch.setattr(paths.os, "fdopen", DiskFull)
    with pytest.raises(OSError, match="No space left"):
        save(recorded, target)
    monkeypatch.undo()
    assert contents(target) == before
    assert sorted(p.name for p in tmp_path.iterdir()) == [target.name]


@pytest.mark.parametrize("suffix", FORMATS)
def test_a_failing_sync_leaves_the_old_file(recorded, tmp_path, monkeypatch, suffix):
    target = save(recorded, tmp_path / f"run{suffix}")
    before = contents(target)

    def full(descriptor):
        raise OSError(errno.ENOSPC, "No space left on device")

    monkeypatch.setattr(paths.os, "fsync", full)
    with pytest.raises(OSError, match="No space left"):
        save(recorded, target)
    monkeypatch.undo()
    assert contents(target) == before and len(list(tmp_path.iterdir())) == 1


SLOW_SAVE = """
import sys
import numpy as np
from kestrix.viz import Recording, load, save

old = load(sys.argv[1])
steps = int(sys.argv[3])  # long enough that the save is still running when it is killed
grown = Recording(**{**old.arrays(), "time_s": np.arange(1, steps + 1) * 0.01,
                     "true_pose": np.random.default_rng(1).random((steps, 3)),
                     "estimate": np.random.default_rng(2).random((steps, 3)),
                     "motor_percent": np.zeros((steps, 4), np.int32),
                     "sensor_reading": np.zeros((steps, old.sensor_reading.shape[1]), np.int32),
                     "wall_contact": np.zeros(steps, bool), "particle_step": np.zeros(0, np.int64),
                     "particle_offset": np.zeros(1, np.int64), "particles": np.zeros((0, 4))})
print("saving", flush=True)
save(grown, sys.argv[2])
print("saved", flush=True)
"""


@pytest.mark.parametrize("suffix, steps", [(".mcap", 5_000), (".npz", 400_000), (".csv", 200_000)])
def test_kill_during_save_leaves_the_old_recording(recorded, tmp_path, suffix, steps):
    folder = tmp_path / "out"
    folder.mkdir()
    target = save(recorded, folder / f"run{suffix}")
    before = contents(target)
    source = save(recorded, tmp_path / "source.npz")
    script = tmp_path / "slow_save.py"
    script.write_text(textwrap.dedent(SLOW_SAVE))
    child = subprocess.Popen([sys.executable, str(script), str(source), str(target), str(steps)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "saving", child.stderr.read()
        deadline = time.monotonic() + 120
        # Kill once the new bytes are on their way: a temporary file appears, or (without one) the target changes.
        while time.monotonic() < deadline:
            partial = [p for p in folder.iterdir() if p.name.endswith(".partial") and p.stat().st_size > 0]
            if partial or contents(target) != before:
                break
            assert child.poll() is None, "the save ended before it could be interrupted"
            time.sleep(0.005)
        else:
            pytest.fail("the save never started writing")
        child.send_signal(signal.SIGKILL)
        child.wait(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait(timeout=30)
    assert child.returncode == -signal.SIGKILL
    assert contents(target) == before
    if suffix != ".csv":
        assert load(target).same_as(recorded)


def drive_forward():
    sim.mock.set_motor_command(0, 70)
    sim.mock.set_motor_command(1, 70)


class ProgramFault(Exception):
    pass


def faulty_program(fail_at_step):
    state = {"step": 0}

    def step():
        state["step"] += 1
        if state["step"] == fail_at_step:
            raise ProgramFault("the gripper port does not answer")
        drive_forward()

    return step


@pytest.mark.parametrize("suffix", [".mcap", ".npz"])
def test_a_run_that_raises_saves_what_was_sampled_marked_incomplete(platform, run, tmp_path, suffix):
    path = tmp_path / f"failed{suffix}"
    with pytest.raises(ProgramFault) as raised:
        with Recorder(run.table(), sim.RobotConfig(), run.SENSORS, path=path) as recorder:
            testing.LockstepRunner(0.01).run(faulty_program(500), 10.0, callbacks=[recorder])
    assert any(str(path) in note and "499 steps" in note for note in raised.value.__notes__)
    recording = load(path)
    assert recording.steps == 499 and not recording.complete
    assert recording.meta["complete"] == "false"
    assert "ProgramFault: the gripper port does not answer" in recording.meta["error"]
    assert "4.990 s" in recording.meta["error"]  # the runner's note on where the run stopped
    assert np.allclose(recording.time_s, 0.01 * np.arange(1, 500))
    assert (recording.motor_percent[:, :2] == 70).all()
    # The poses are those of the run: the same run without the fault passes through them step by step.
    sim.mock.configure(sim.RobotConfig(), sim.SimMotorMap(), run.table(), sim.Pose2D(20.0, 28.4, 0.0))
    for sensor in run.SENSORS:
        sensor.attach()
    reference = testing.LockstepRunner(0.01).run(drive_forward, 4.99)
    assert np.array_equal(recording.true_pose, reference.true_pose[1:])
    assert np.array_equal(recording.wall_contact, reference.wall_contact[1:])
    assert recording.true_pose[-1, 0] > recording.true_pose[0, 0] + 10


def test_a_finished_run_saved_in_the_block_is_complete(platform, run, tmp_path):
    path = tmp_path / "run.mcap"
    with Recorder(run.table(), sim.RobotConfig(), run.SENSORS, path=path, meta={"seed": "7"}) as recorder:
        result = testing.LockstepRunner(0.01).run(drive_forward, 0.5, callbacks=[recorder])
        recorder.save(run=result)
    recording = load(path)
    assert recording.complete and recording.meta == {"seed": "7"}
    assert np.array_equal(recording.true_pose, result.true_pose[1:])


def test_a_run_that_raises_with_nowhere_to_save_is_still_marked(platform, run):
    recorder = Recorder(run.table(), sim.RobotConfig(), run.SENSORS)
    with pytest.raises(ProgramFault):
        with recorder:
            testing.LockstepRunner(0.01).run(faulty_program(30), 1.0, callbacks=[recorder])
    recording = recorder.recording()
    assert recording.steps == 29 and not recording.complete
