"""Record the example line follower on the simulated platform, replay it, and catch a changed program."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest

from kestrix import scenes, sim
from kestrix.map import WorldMap
from kestrix.replay import Call, ReplayPlatform, read_recording, record
from kestrix.testing import MockWorld
from match_scenario import START, line_follower_module, run_match, seeded_service

SECONDS = 6.0  # long enough to reach the end wall and stop


@pytest.fixture(scope="module")
def match(tmp_path_factory: pytest.TempPathFactory) -> tuple[Path, object]:
    """One recorded match and the lockstep run it came from."""
    from kestrix.testing.plugin import reset_platform

    path = tmp_path_factory.mktemp("match") / "match.mcap"
    reset_platform()
    try:
        with record(path, metadata={"seed": 7}) as session:
            run = run_match(line_follower_module(), SECONDS, session.simulated_time())
    finally:
        reset_platform()
    return path, run


def replay_world(program) -> MockWorld:
    """What the localization is set up with, as on the robot: no simulator behind the replay."""
    return MockWorld(WorldMap.load(scenes.path("corridor")), program.robot_config(), sim.SimMotorMap(), sim.Pose2D(*START))


def replay(path: Path, program, *, with_localization: bool = True):
    platform = ReplayPlatform(path)
    with platform.active():
        service = seeded_service(replay_world(program)) if with_localization else None
        report = platform.run(program.LineFollower(), localization=service)
    return report


def test_the_recording_holds_every_call_of_the_match(match) -> None:
    path, run = match
    recording = read_recording(path)
    assert recording.complete and recording.dropped == 0
    assert recording.metadata["seed"] == "7" and recording.metadata["format"] == "1"
    steps = run.steps
    # Per step the program reads the distance sensor and both line sensors and writes both motors,
    # and the localization reads the odometry once per tick and once per observation.
    observations = len(recording.of_call(Call.OBSERVATION))
    assert len(recording.of_call(Call.ODOMETRY_READ)) == steps + observations
    # Once the distance sensor reads STOP_READING the program stops for good and reads nothing more.
    distance = recording.of_call(Call.ANALOG_READ, 2)["values"][:, 0]
    stop_step = int(np.flatnonzero(distance >= line_follower_module().STOP_READING)[0]) + 1
    assert 1 < stop_step < steps
    assert len(distance) == stop_step
    for port in (0, 1):
        assert len(recording.of_call(Call.ANALOG_READ, port)) == stop_step - 1
        assert len(recording.of_call(Call.MOTOR_WRITE, port)) == steps
        assert recording.of_call(Call.MOTOR_WRITE, port)["values"][stop_step - 1:, 0].tolist() == [0.0] * (steps - stop_step + 1)
    assert len(recording.of_call(Call.OBSERVATION)) == 1 + steps // 50  # the start pose, then a fix every 0.5 s
    assert np.all(np.diff(recording.events["sequence"].astype(np.int64)) == 1)
    assert np.all(np.diff(recording.events["time_ns"]) >= 0)
    # The recorded reads are what the simulator gave: the last odometry read is the run's end, relative to the start.
    last = recording.of_call(Call.ODOMETRY_READ)[-1]["values"]
    moved_cm = np.hypot(*(run.true_pose[-1, :2] - run.true_pose[0, :2]))
    assert np.hypot(last[0], last[1]) * 100 == pytest.approx(moved_cm, abs=0.5)


def test_replay_reproduces_every_output_and_the_estimate_bit_for_bit(match) -> None:
    path, run = match
    report = replay(path, line_follower_module())
    report.assert_identical()
    assert report.steps == run.steps
    assert report.consumed == len(report.recording.events)
    # The localization, seeded alike and fed the recorded odometry and fixes, gives the same bits.
    assert np.array_equal(report.estimate, run.estimate)


@pytest.mark.parametrize(("constant", "value"), [("STOP_READING", 505), ("ON_LINE_BELOW", 1024)])
def test_a_changed_constant_is_reported_at_the_first_step_that_differs(match, constant: str, value: int) -> None:
    path, _ = match
    recording = read_recording(path)
    changed = line_follower_module()
    setattr(changed, constant, value)
    report = replay(path, changed)
    divergence = report.divergence
    assert divergence is not None and not report.identical
    # Where the changed program must first act otherwise, worked out from the recorded readings:
    # replay the decisions of both constants over the recorded steps.
    expected_step = first_differing_step(recording, constant, value)
    assert divergence.step == expected_step
    # The changed program drives otherwise where the recording holds another command or, once it
    # stops early, the line sensor reads the recorded program made instead.
    assert divergence.call == "Motor(0).set_speed()" and "percent=" in divergence.replayed
    assert divergence.recorded.startswith(("Motor(0).set_speed() with percent=", "hal.read_analog(0) -> value="))
    assert divergence.recorded != divergence.replayed
    assert f"step {expected_step}," in str(divergence)
    # The match was recorded on its simulated clock: the program's calls of step n carry (n - 1) * 10 ms.
    assert divergence.time_s == pytest.approx((expected_step - 1) * 0.01, abs=1e-9)
    with pytest.raises(AssertionError, match=r"replay diverged at t=\d+\.\d{3} s \(step \d+, call \d+\)"):
        report.assert_identical()


def first_differing_step(recording, constant: str, value: int) -> int:
    """The first program step whose motor commands differ when `constant` is `value`, from the recorded reads."""
    original = line_follower_module()
    reads = recording.events[recording.events["call"] == int(Call.ANALOG_READ)]
    by_step: list[dict[int, int]] = []
    for port, reading in zip(reads["port"].tolist(), reads["values"][:, 0].tolist()):
        if port == original.FRONT_DISTANCE_SENSOR:
            by_step.append({})
        by_step[-1][port] = int(reading)
    for step, readings in enumerate(by_step, start=1):
        if decide(original, readings, {}) != decide(original, readings, {constant: value}):
            return step
    raise AssertionError("the change makes no difference on this recording")


def decide(module, readings: dict[int, int], changed: dict[str, int]) -> tuple[int, int]:
    constants = {"STOP_READING": module.STOP_READING, "ON_LINE_BELOW": module.ON_LINE_BELOW, **changed}
    if readings[module.FRONT_DISTANCE_SENSOR] >= constants["STOP_READING"]:
        return (0, 0)
    left_on = readings[module.LEFT_LINE_SENSOR] < constants["ON_LINE_BELOW"]
    right_on = readings[module.RIGHT_LINE_SENSOR] < constants["ON_LINE_BELOW"]
    steer = 20 * (int(right_on) - int(left_on))
    return (50 + steer, 50 - steer)


def test_a_program_that_reads_another_port_gets_a_report_not_an_exception(match) -> None:
    path, _ = match
    program = line_follower_module()
    program.FRONT_DISTANCE_SENSOR = 3
    report = replay(path, program)
    assert report.divergence is not None
    assert report.divergence.call == "hal.read_analog(3)"
    assert report.divergence.recorded.startswith("hal.read_analog(2) -> value=")
    assert report.divergence.step == 1


def test_a_replay_without_the_localization_stops_where_the_recording_shows_its_reads(match) -> None:
    path, _ = match
    report = replay(path, line_follower_module(), with_localization=False)
    assert report.divergence is not None
    assert report.divergence.index == 0  # the odometry's setup comes first, and nobody makes it
    assert np.isnan(report.estimate).all()


def test_the_fixture_replays_a_recording(match, kestrix_replay) -> None:
    path, run = match
    program = line_follower_module()
    platform = kestrix_replay(path)
    service = seeded_service(replay_world(program))
    report = platform.run(program.LineFollower(), localization=service)
    report.assert_identical()
    assert np.array_equal(report.estimate, run.estimate)


def test_the_estimate_is_checked_against_a_reference_path(match) -> None:
    path, run = match
    report = replay(path, line_follower_module())
    truth_m = run.true_pose[:, :2] / 100.0
    report.assert_estimate_near(truth_m, tolerance_cm=6.0)  # fixes every 0.5 s hold it near the truth
    assert np.allclose(report.estimate_error_cm(truth_m), run.position_error_cm(), rtol=1e-12, atol=1e-9)
    shifted = truth_m + [0.0, 0.05]  # 5 cm to the side from row 0 on
    with pytest.raises(AssertionError, match=r"estimate is \d+\.\d\d cm from the reference after step 0 "
                                             r"\(recorded time 0\.000 s\), more than 3 cm"):
        report.assert_estimate_near(shifted, tolerance_cm=3.0)
    with pytest.raises(ValueError, match=r"reference must have shape \(\d+, 2 or 3\) in metres"):
        report.estimate_error_cm(truth_m[:-1])
