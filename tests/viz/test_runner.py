"""The recorder as a per-step callback of the lockstep runner: it records what the runner steps."""

from __future__ import annotations

import json

import numpy as np
import pytest

from kestrix import sim, testing
from kestrix.viz import Recorder, load, save


def drive_forward():
    sim.mock.set_motor_command(0, 70)
    sim.mock.set_motor_command(1, 70)


def test_recording_matches_the_run_the_runner_returns(platform, run):
    service = testing.mock_localization(testing.MockWorld(run.table(), sim.RobotConfig(), sim.SimMotorMap(),
                                                          sim.Pose2D(20.0, 28.4, 0.0)))
    recorder = Recorder(run.table(), sim.RobotConfig(), run.SENSORS, service)
    result = testing.LockstepRunner(0.01).run(drive_forward, 1.0, localization=service, callbacks=[recorder])
    recording = recorder.recording(result)
    assert recording.steps == result.steps == 100
    assert np.array_equal(recording.time_s, result.time_s[1:])
    assert np.array_equal(recording.true_pose, result.true_pose[1:])
    assert np.array_equal(recording.estimate, result.estimate[1:])
    assert np.array_equal(recording.wall_contact, result.wall_contact[1:])
    assert (recording.motor_percent[:, :2] == 70).all()
    assert len(recording.particle_step) == 10 and np.diff(recording.particle_offset).tolist() == [64] * 10


def test_wall_contact_is_recorded_drawn_and_shown(platform, run, tmp_path):
    # Straight at the 4 cm thick wall at x = 150 (face at 148): the footprint's front stops there.
    sim.mock.configure(sim.RobotConfig(), sim.SimMotorMap(), run.table(), sim.Pose2D(120.0, 20.0, 0.0))
    recorder = Recorder(run.table(), sim.RobotConfig())
    result = testing.LockstepRunner(0.01).run(drive_forward, 1.5, callbacks=[recorder])
    recording = recorder.recording(result)
    assert result.wall_contact.any() and np.array_equal(recording.wall_contact, result.wall_contact[1:])
    assert abs(recording.true_pose[-1, 0] - 139.0) < 0.01  # centre 9 cm behind the face
    from mcap.reader import make_reader

    path = save(recording, tmp_path / "contact.mcap")
    with open(path, "rb") as stream:
        scenes = [json.loads(m.data) for _, _, m in make_reader(stream).iter_messages(topics=["/robot"])]
    contact_spheres = [len(s["entities"][0]["spheres"]) for s in scenes]
    assert contact_spheres == recording.wall_contact.astype(int).tolist()  # no sensors: the only sphere is contact
    assert load(path).same_as(recording)

    from matplotlib.figure import Figure

    from kestrix.viz import plot_run

    axes = plot_run(recording, Figure().add_subplot())
    assert "wall contact" in {text.get_text() for text in axes.get_legend().get_texts()}


def test_a_runner_recording_needs_its_run_and_one_way_of_sampling(platform, run):
    recorder = Recorder(run.table(), sim.RobotConfig(), run.SENSORS)
    other = testing.LockstepRunner(0.01).run(drive_forward, 0.2)
    testing.LockstepRunner(0.01).run(drive_forward, 0.5, callbacks=[recorder])
    with pytest.raises(ValueError, match="pass the Run"):
        recorder.recording()
    with pytest.raises(ValueError, match="does not match"):
        recorder.recording(other)
    with pytest.raises(RuntimeError, match="either by hand"):
        recorder.sample(0.6)


def weaving_program():
    """Changes its motor commands every step, so a sample taken at the wrong step shows."""
    state = {"step": 0}

    def step():
        state["step"] += 1
        sim.mock.set_motor_command(0, 30 + state["step"] % 7 * 10)
        sim.mock.set_motor_command(1, 90 - state["step"] % 5 * 10)

    return step


def test_motors_and_sensors_are_those_of_each_recorded_step(platform, run):
    sensors = run.SENSORS
    every_step = Recorder(run.table(), sim.RobotConfig(), sensors)
    every_third = Recorder(run.table(), sim.RobotConfig(), sensors)
    sim.mock.tick(0.05)  # after the recorders exist, before the run: not part of it
    seen = []

    def reference(step, time_s):
        seen.append([*sim.mock.motor_commands(), *(sim.mock.read_analog(s.port) for s in sensors)])

    result = testing.LockstepRunner(0.01).run(weaving_program(), 0.6,
                                              callbacks=[every_step, testing.every(3, every_third), reference])
    assert len(seen) == 60 and len({tuple(row) for row in seen}) > 20  # the rows differ from step to step
    for recorder, rows in ((every_step, seen), (every_third, seen[2::3])):
        recording = recorder.recording(result)
        assert np.column_stack([recording.motor_percent, recording.sensor_reading]).tolist() == rows


def test_a_program_that_ticks_the_world_itself_is_refused(platform, run):
    recorder = Recorder(run.table(), sim.RobotConfig(), run.SENSORS)

    def ticks_itself():
        sim.mock.tick(0.01)

    with pytest.raises(RuntimeError, match="ticked 21 times in 11 steps .*exactly one tick per step"):
        testing.LockstepRunner(0.01).run(ticks_itself, 1.0, callbacks=[recorder])
