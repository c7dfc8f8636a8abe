"""Drive the simulated robot through the mock hardware layer and read it back through Stm32Odometry."""
import math
import time

import pytest

from kestrix import hal, kinematics, localization, sim, wheelsync
from kestrix.sim import mock

START = (50.0, 30.0, 0.0)
TICK_SEC = 0.05


@pytest.fixture
def platform(platform):
    """The clean mock platform with a default robot at START on an empty table."""
    platform.configure(sim.RobotConfig(), sim.SimMotorMap(), sim.WorldMap(), sim.Pose2D(*START))
    return platform


def drive(odometry, left, right, ticks):
    """Drives through hal.Motor and updates the odometry every tick; returns the true positions in metres."""
    hal.Motor(0).set_speed(left)
    hal.Motor(1).set_speed(right)
    positions = []
    for _ in range(ticks):
        mock.tick(TICK_SEC)
        odometry.update(TICK_SEC)
        positions.append(((mock.pose().x - START[0]) / 100, (mock.pose().y - START[1]) / 100))
    return positions


def polyline(points):
    return sum(math.dist(a, b) for a, b in zip(points, points[1:]))


def test_odometry_follows_the_simulated_robot_across_a_reset(platform):
    model = kinematics.DifferentialKinematics(0.03, 0.15)
    bridge = hal.MockOdometryBridge()
    odometry = wheelsync.Stm32Odometry(hal.MockIMU(), model, bridge)
    sent = bridge.kinematics_matrix
    expected = model.get_kinematics_matrix()
    assert (list(sent.vx), list(sent.vy), list(sent.wz)) == (list(expected.vx), list(expected.vy), list(expected.wz))

    path = drive(odometry, 80, 40, 20)
    pose = odometry.get_pose()
    assert (pose.x, pose.y) == pytest.approx(path[-1], abs=1e-5)
    assert pose.heading == pytest.approx(mock.pose().theta, abs=1e-5)
    assert math.hypot(*path[-1]) > 0.1  # the robot did move
    # the first update only records where the polyline starts
    assert odometry.get_path_length() == pytest.approx(polyline(path), rel=1e-4)
    before_reset = odometry.get_path_length()

    odometry.reset()
    assert odometry.get_pose() == type(pose)()
    heading_at_reset = mock.pose().theta
    second_leg = drive(odometry, 60, 60, 10)
    # one more polyline from the new origin, with no segment back to the old position
    assert odometry.get_path_length() == pytest.approx(before_reset + polyline(second_leg), rel=1e-4)
    assert odometry.get_distance_from_origin().straight_line == pytest.approx(
        math.hypot(second_leg[-1][0] - path[-1][0], second_leg[-1][1] - path[-1][1]), abs=1e-5)
    assert odometry.get_heading() == pytest.approx(mock.pose().theta - heading_at_reset, abs=1e-5)


def wait_for_worker_ticks(service, ticks=2, timeout=10.0):
    """Waits until the service's estimate has changed `ticks` times: the last of those ticks
    started after this call, so its worker has read the odometry as it is now."""
    give_up = time.monotonic() + timeout
    estimate = service.get_pose()
    while ticks:
        assert time.monotonic() < give_up, "the localization worker did not tick"
        time.sleep(0.001)
        if service.get_pose() != estimate:
            estimate, ticks = service.get_pose(), ticks - 1


def test_localization_tracks_the_odometry(platform):
    odometry = wheelsync.Stm32Odometry(hal.MockIMU(), kinematics.DifferentialKinematics(0.03, 0.15),
                                       hal.MockOdometryBridge())
    service = localization.Localization(odometry)
    try:
        hal.Motor(0).set_speed(70)
        hal.Motor(1).set_speed(70)
        for _ in range(10):
            mock.tick(TICK_SEC)
            wait_for_worker_ticks(service)  # let the worker follow each step
        wait_for_worker_ticks(service)
        estimate, truth = service.get_pose(), odometry.get_pose()
    finally:
        service.stop()
    assert truth.x > 0.1
    assert (estimate.x, estimate.y) == pytest.approx((truth.x, truth.y), abs=0.03)
