"""Tests of the example robot program, run in simulated time with the kestrix pytest plugin.

The fixtures come from the plugin: ``kestrix_world`` attaches the simulated table to the mock
hardware layer (and detaches it after the test), ``kestrix_runner`` steps program, world and
localization in lockstep; every test runs in a temporary working directory.
"""
import random
from collections.abc import Callable

import pytest

from kestrix import localization, scenes, sim
from kestrix.foundation import Pose
from kestrix.testing import (Box, LockstepRunner, MockWorld, assert_final_pose, assert_no_wall_contact,
                             assert_reached, every, mock_localization)
from line_follower import LineFollower, attach_front_distance_sensor, robot_config

CORRIDOR = scenes.path("corridor")  # 300 x 100 cm: walls along y = 30 and y = 70, tape along y = 50
END_OF_CORRIDOR = Box(270, 45, 290, 55)


@pytest.fixture
def corridor(kestrix_world: Callable[..., MockWorld]) -> Callable[..., MockWorld]:
    def start_at(y_cm: float = 50.0, heading_rad: float = 0.0) -> MockWorld:
        world = kestrix_world(CORRIDOR, robot_config(), start=(20.0, y_cm, heading_rad))
        attach_front_distance_sensor()
        return world

    return start_at


@pytest.mark.parametrize(("y_cm", "heading_rad"), [(50.0, 0.0), (50.0, 0.12), (49.0, -0.1), (51.2, 0.0)])
def test_follows_the_line_to_the_end_wall_and_stops(corridor: Callable[..., MockWorld], kestrix_runner: LockstepRunner,
                                                    y_cm: float, heading_rad: float) -> None:
    corridor(y_cm, heading_rad)
    robot = LineFollower()
    run = kestrix_runner.run(robot, seconds=8.0)
    assert robot.stopped
    assert_reached(run, END_OF_CORRIDOR, within_s=6.0)
    assert_no_wall_contact(run)
    # Stopped by the distance sensor: about 10 cm between the front face and the border at x = 300.
    assert_final_pose(run, (280.5, 50.0, 0.0), tolerance_cm=1.5, heading_tolerance_rad=0.05)


def test_a_robot_aimed_at_the_corridor_wall_loses_the_line(corridor: Callable[..., MockWorld],
                                                           kestrix_runner: LockstepRunner) -> None:
    """Too steep to catch the tape: it crosses the line and meets the wall, as the run shows."""
    corridor(heading_rad=0.6)
    run = kestrix_runner.run(LineFollower(), seconds=3.0)
    with pytest.raises(AssertionError, match="robot touched a wall"):
        assert_no_wall_contact(run)


def test_localization_tracks_the_run_with_a_fix_every_second(corridor: Callable[..., MockWorld],
                                                             kestrix_runner: LockstepRunner) -> None:
    world = corridor(heading_rad=0.1)
    service = mock_localization(world)
    noise = random.Random(3)

    def camera_fix(step: int, time_s: float) -> dict[str, float]:
        truth = sim.mock.pose()
        x_m, y_m = truth.x / 100 + noise.gauss(0, 0.01), truth.y / 100 + noise.gauss(0, 0.01)
        service.observe(localization.Observation(Pose(x_m, y_m, 0.0, truth.theta), (0.01, 0.01, 0.05)))
        return {"fix_x_m": x_m, "fix_y_m": y_m}

    run = kestrix_runner.run(LineFollower(), seconds=8.0, localization=service, callbacks=[every(100, camera_fix)])
    assert run.extra["fix_x_m"][100] == pytest.approx(run.true_pose[100, 0] / 100, abs=0.05)
    error_cm = run.position_error_cm()
    # The cloud spreads with the process noise between fixes and is pulled back at each fix.
    assert error_cm.mean() < 3.0 and error_cm.max() < 6.0, (error_cm.mean(), error_cm.max())
