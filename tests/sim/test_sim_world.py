import gc

import pytest

from kestrix import sim

from .conftest import line, wall


def driving_world(left=100, right=100, table=None):
    world = sim.SimWorld()
    if table is not None:
        world.set_map(table)
    world.set_motor_command(0, left)
    world.set_motor_command(1, right)
    return world


def test_full_speed_tick_golden_values():
    world = driving_world()
    world.tick(0.1)
    assert world.wheel_omega_left == pytest.approx(18.964, abs=1e-3)
    assert world.wheel_omega_right == pytest.approx(18.964, abs=1e-3)
    assert world.pose.x == pytest.approx(5.689, abs=1e-3)
    world.tick(0.1)
    assert world.wheel_omega_left == pytest.approx(25.940, abs=1e-3)


def test_turn_in_place_golden_values():
    world = driving_world(-100, 100)
    world.tick(0.1)
    assert world.yaw_rate_rad_s == pytest.approx(7.585, abs=1e-3)
    assert world.pose.theta == pytest.approx(0.7585, abs=1e-4)
    assert (world.pose.x, world.pose.y) == (0.0, 0.0)


@pytest.mark.parametrize(
    "wheels, expected",
    [((1, 1, 1, 1), (51, 50, 0.0)), ((1, 0, 0, 1), (51, 70, 1.5707964))],
    ids=["head-on", "slides-along"],
)
def test_wall_examples(wheels, expected):
    """One tick asks for a straight jump from (50, 50) to (70, 50) or (70, 70) across the wall at x = 60."""
    # A mecanum base with an instant motor translates without turning: all four wheels give
    # vx = ω r, front-left plus back-right give vx = vy = ω r / 2.
    robot = sim.RobotConfig()
    robot.wheel_radius_m = 0.01
    motors = sim.SimMotorMap()
    motors.kind = sim.DrivetrainKind.MECANUM
    motors.motor_time_constant_sec = 1e-6
    motors.max_wheel_velocity_rad_s = 200.0 * (2 - sum(wheels) // 4)
    world = sim.SimWorld()
    world.configure(robot, motors)
    world.set_map(sim.WorldMap(0, 0, [wall(60, 0, 60, 100)]))
    world.set_pose(sim.Pose2D(50, 50, 0))
    for port, on in enumerate(wheels):
        world.set_motor_command(port, 100 * on)
    world.tick(0.1)
    pose = world.pose
    assert pose.x == pytest.approx(expected[0], abs=1e-3)
    assert pose.y == pytest.approx(expected[1], abs=1e-3)
    assert pose.theta == pytest.approx(expected[2], abs=1e-6)


def test_iteration_limit_message(capfd):
    world = driving_world(table=sim.WorldMap(0, 0, [wall(-100, -100, -90, -100)]))
    world.tick(60.0)  # about 54 m in one tick
    err = capfd.readouterr().err
    assert err == "[kestrix-sim] simulateSegment: hit iteration limit (4000); physics truncated at (4000.0, 0.0)\n"
    assert world.pose.x == pytest.approx(4000.0)
    world.tick(0.01)  # the next tick runs normally
    assert capfd.readouterr().err == ""
    assert world.pose.x > 4000.0


def test_fresh_world_and_trace():
    world = sim.SimWorld()
    assert world.read_analog(0) is None
    world.tick(0.1)
    assert [(p.x, p.y, p.theta) for p in world.trace] == [(0.0, 0.0, 0.0)]
    world.set_pose(sim.Pose2D(10, 20, 7.0))
    assert world.pose.theta == 7.0
    assert len(world.trace) == 1
    world.tick(0.0)
    world.tick(-1.0)
    assert len(world.trace) == 1
    world.tick(0.1)
    assert world.pose.theta == pytest.approx(7.0 - 6.2831855)
    world.clear_trace()
    assert world.trace == []


def test_trace_and_pose_are_copies():
    world = sim.SimWorld()
    world.set_pose(sim.Pose2D(1, 2, 0))
    world.trace[0].x = 99.0
    world.pose.x = 99.0
    assert world.trace[0].x == 1.0
    assert world.pose.x == 1.0


def test_map_is_copied_in_and_viewed_out():
    table = sim.WorldMap(100, 50, [])
    world = sim.SimWorld()
    view = world.map
    world.set_map(table)
    table.table_width_cm = 7.0
    assert view.table_width_cm == 100.0
    del world
    gc.collect()
    assert view.table_height_cm == 50.0  # the view keeps its world alive


def test_map_view_edits_reach_the_walls():
    world = driving_world(table=sim.WorldMap(0, 0, []))
    world.set_pose(sim.Pose2D(50, 50, 0))
    world.map.segments = [wall(60, 0, 60, 100)]
    for _ in range(20):
        world.tick(0.1)
    assert world.pose.x == pytest.approx(51.0, abs=1e-4)


def test_configure_mid_run_stops_wheels_keeps_pose():
    world = driving_world()
    world.tick(0.1)
    x = world.pose.x
    world.configure(sim.RobotConfig(), sim.SimMotorMap())
    assert world.wheel_omega_left == 0.0
    assert world.pose.x == x
    assert len(world.trace) == 1


def test_out_of_range_arguments():
    world = sim.SimWorld()
    world.set_motor_command(4, 50)
    world.tick(0.1)
    assert world.pose.x == 0.0
    with pytest.raises(TypeError):
        world.set_motor_command(256, 50)
    with pytest.raises(TypeError):
        world.set_motor_command(0, 2**31)
    with pytest.raises(TypeError):
        world.attach_line_sensor(0.0, 0, 0)


def test_line_sensor_on_empty_map_and_band():
    world = sim.SimWorld()
    world.attach_line_sensor(3, 0, 0)
    assert world.read_analog(3) == 1023
    world.set_map(sim.WorldMap(0, 0, [line(0, 0.7, 100, 0.7)]))
    assert world.read_analog(3) == 0
    world.set_map(sim.WorldMap(0, 0, [line(0, 0.8, 100, 0.8)]))
    assert world.read_analog(3) == 1023
    world.detach_sensor(3)
    assert world.read_analog(3) is None


def test_sensor_queries_take_any_mount():
    world = sim.SimWorld()
    world.configure(sim.RobotConfig(), sim.SimMotorMap())
    world.set_map(sim.WorldMap(0, 0, [line(0, 5, 100, 5, 2.0)]))
    world.set_pose(sim.Pose2D(10, 0, 1.5707964))
    mount = sim.SensorMount()
    mount.forward_cm = 5.0
    position = world.sensor_world_position(mount)
    assert (position.x, position.y) == (pytest.approx(10.0, abs=1e-5), pytest.approx(5.0))
    assert world.is_sensor_on_black_line(mount)
    mount.forward_cm = 8.0
    assert not world.is_sensor_on_black_line(mount)


@pytest.mark.parametrize(
    "wall_x, expected", [(11, 242), (13, 727), (15, 727), (25, 519), (30, 421), (40, 279), (70, 188), (200, 275)]
)
def test_distance_curve(wall_x, expected):
    world = sim.SimWorld()
    world.set_map(sim.WorldMap(0, 0, [wall(wall_x, -50, wall_x, 50)]))
    world.attach_distance_sensor(1, 0, 0, name="front")
    world.set_pose(sim.Pose2D(10, 0, 0))
    assert world.read_analog(1) == expected
