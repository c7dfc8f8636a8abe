"""The simulator's geometry as arrays: footprint corners, mount positions, wall outlines, rays."""

import math

import numpy as np
import pytest

from kestrix import sim

from .conftest import line, wall

ROBOT = sim.RobotConfig(width_cm=10.0, length_cm=20.0, rotation_center_forward_cm=4.0, rotation_center_strafe_cm=3.0)


def test_footprint_corners_sit_round_the_offset_centre_counter_clockwise_from_front_left():
    # Facing +y: forward is +y, left is -x; the centre is 4 cm behind and 3 cm left of the pose.
    corners = sim.footprint_corners(np.array([10.0, 20.0, math.pi / 2]), ROBOT)
    centre = np.array([10.0 - 3.0, 20.0 - 4.0])
    expected = centre + np.array([[-5.0, 10.0], [-5.0, -10.0], [5.0, -10.0], [5.0, 10.0]])
    assert corners.shape == (4, 2) and corners.dtype == np.float64
    np.testing.assert_allclose(corners, expected, atol=1e-5)


def test_footprint_corners_are_where_the_simulator_stops_at_a_wall():
    # Driving straight at a wall: the front corners end on it, the back ones a robot length away.
    world = sim.SimWorld()
    world.configure(ROBOT, sim.SimMotorMap())
    world.set_map(sim.WorldMap(300.0, 200.0, [wall(100.0, 0.0, 100.0, 200.0)]))
    world.set_pose(sim.Pose2D(50.0, 100.0, 0.0))
    world.set_motor_command(0, 100)
    world.set_motor_command(1, 100)
    for _ in range(40):
        world.tick(0.05)
    assert world.wall_contact
    pose = world.pose
    corners = sim.footprint_corners([pose.x, pose.y, pose.theta], ROBOT)
    np.testing.assert_allclose(corners[[0, 3], 0], 100.0, atol=0.05)
    np.testing.assert_allclose(corners[[1, 2], 0], 80.0, atol=0.05)


IN_DOUBLE = [
    # pose, corners (front-left, back-left, back-right, front-right) of ROBOT in exact arithmetic
    ((10.0, 20.0, math.pi / 2), [(2.0, 26.0), (2.0, 6.0), (12.0, 6.0), (12.0, 26.0)]),
    ((0.1, 0.2, 0.0), [(6.1, 8.2), (-13.9, 8.2), (-13.9, -1.8), (6.1, -1.8)]),
    ((1000.3, -0.7, math.pi), [(994.3, -8.7), (1014.3, -8.7), (1014.3, 1.3), (994.3, 1.3)]),
]


@pytest.mark.parametrize(("pose", "exact"), IN_DOUBLE)
def test_footprint_corners_in_double_are_the_same_rectangle_without_single_precision_rounding(pose, exact):
    in_double = sim.footprint_corners(np.array(pose), ROBOT, in_double=True)
    as_stepped = sim.footprint_corners(np.array(pose), ROBOT)
    np.testing.assert_allclose(in_double, exact, rtol=0, atol=1e-12)
    # The simulator's corners are the same formula rounded to single precision, no more than that apart.
    np.testing.assert_allclose(as_stepped, in_double, rtol=0, atol=1e-6 * (1.0 + np.abs(in_double).max()))


def test_footprint_corners_in_double_keep_what_single_precision_rounds_away():
    poses = np.array([[0.1, 0.2, 0.0], [12.345678901, 3.3, 0.3]])
    in_double = sim.footprint_corners(poses, ROBOT, in_double=True)
    as_stepped = sim.footprint_corners(poses, ROBOT)
    assert not np.array_equal(in_double, as_stepped)
    assert np.array_equal(as_stepped, as_stepped.astype(np.float32))  # the stepped corners are float32 values
    assert not np.array_equal(in_double, in_double.astype(np.float32))
    with pytest.raises(TypeError):
        sim.footprint_corners(poses, ROBOT, True)  # keyword only, so a stray argument is not taken for it


@pytest.mark.parametrize("shape", [(3,), (5, 3), (2, 4, 3), (0, 3)])
def test_leading_shapes_are_kept(shape):
    poses = np.random.default_rng(7).uniform(-50.0, 50.0, size=shape)
    corners = sim.footprint_corners(poses, ROBOT)
    points = sim.mount_positions(poses, ROBOT, 8.0, 1.5)
    assert corners.shape == shape[:-1] + (4, 2) and points.shape == shape[:-1] + (2,)
    flat = sim.footprint_corners(poses.reshape(-1, 3), ROBOT)
    np.testing.assert_array_equal(corners.reshape(-1, 4, 2), flat)


@pytest.mark.parametrize("function", [lambda p: sim.footprint_corners(p, ROBOT),
                                      lambda p: sim.mount_positions(p, ROBOT, 1.0, 0.0)])
@pytest.mark.parametrize(("poses", "shown"), [(np.zeros((5, 2)), r"\(5, 2\)"), (np.zeros(4), r"\(4,\)"),
                                              (np.float64(1.0), r"\(\)")])
def test_poses_of_the_wrong_shape_are_refused_naming_the_shape(function, poses, shown):
    with pytest.raises(ValueError, match=r"poses must have shape \(\.\.\., 3\), got " + shown):
        function(poses)


def test_mount_positions_are_the_simulators_sensor_positions():
    world = sim.SimWorld()
    world.configure(ROBOT, sim.SimMotorMap())
    mount = sim.SensorMount(forward_cm=8.0, strafe_cm=-1.6)
    rng = np.random.default_rng(11)
    poses = np.column_stack([rng.uniform(0.0, 200.0, 50), rng.uniform(0.0, 100.0, 50), rng.uniform(-7.0, 7.0, 50)])
    for pose, point in zip(poses, sim.mount_positions(poses, ROBOT, mount.forward_cm, mount.strafe_cm)):
        world.set_pose(sim.Pose2D(*pose))
        expected = world.sensor_world_position(mount)
        assert tuple(point) == (expected.x, expected.y)


def test_wall_outlines_keep_thin_walls_outline_thick_ones_add_the_border_and_skip_lines():
    table = sim.WorldMap(200.0, 100.0, [wall(10.0, 10.0, 50.0, 10.0), line(0.0, 50.0, 200.0, 50.0, 2.0),
                                        wall(100.0, 20.0, 100.0, 60.0, 4.0)])
    expected = [(10, 10, 50, 10),
                (98, 20, 98, 60), (98, 60, 102, 60), (102, 60, 102, 20), (102, 20, 98, 20),
                (0, 0, 200, 0), (200, 0, 200, 100), (200, 100, 0, 100), (0, 100, 0, 0)]
    np.testing.assert_allclose(sim.wall_outlines(table), np.array(expected, float), atol=1e-5)
    assert sim.wall_outlines(sim.WorldMap()).shape == (0, 4)


def test_ray_lengths_stop_at_the_nearest_wall_within_range():
    table = sim.WorldMap(0.0, 0.0, [wall(100.0, 0.0, 100.0, 100.0), wall(60.0, 40.0, 60.0, 60.0, 4.0)])
    origins = np.array([[20.0, 50.0], [20.0, 20.0], [20.0, 20.0], [20.0, 20.0], [120.0, 50.0]])
    headings = np.array([0.0, 0.0, math.pi, math.pi / 2, math.pi])
    lengths = sim.ray_lengths(table, origins, headings, 150.0)
    np.testing.assert_allclose(lengths, [38.0, 80.0, 150.0, 150.0, 20.0], atol=1e-4)
    assert sim.ray_lengths(table, origins[:1], headings[:1], 30.0)[0] == 30.0


def test_a_ray_from_a_mount_position_runs_at_the_mount_angle_to_the_wall():
    table = sim.WorldMap(300.0, 200.0, [wall(150.0, 0.0, 150.0, 200.0)])
    poses = np.array([[x, 100.0, 0.0] for x in (40.0, 70.0, 100.0)])
    starts = sim.mount_positions(poses, sim.RobotConfig(), 5.0, 0.0)
    lengths = sim.ray_lengths(table, starts, np.full(3, 0.3), 120.0)
    np.testing.assert_allclose(lengths, [min((150.0 - x - 5.0) / math.cos(0.3), 120.0) for x in poses[:, 0]],
                               atol=1e-3)
    assert sim.ray_lengths(table, starts[0], np.float64(0.3), 120.0).shape == ()


@pytest.mark.parametrize(("origins", "headings", "max_range", "message"), [
    (np.zeros((3, 2)), np.zeros(2), 10.0, r"headings must have the shape \(3,\) of origins \(3, 2\) without its last axis, got \(2,\)"),
    (np.zeros((3, 3)), np.zeros(3), 10.0, r"origins must have shape \(\.\.\., 2\), got \(3, 3\)"),
    (np.zeros((1, 2)), np.zeros(1), -1.0, r"max_range_cm must be a finite length >= 0, got -1\.0"),
    (np.zeros((1, 2)), np.zeros(1), math.inf, r"max_range_cm must be a finite length >= 0, got inf"),
    (np.zeros((1, 2)), np.zeros(1), math.nan, r"max_range_cm must be a finite length >= 0, got nan"),
])
def test_ray_lengths_refuse_bad_arguments_naming_them(origins, headings, max_range, message):
    with pytest.raises(ValueError, match=message):
        sim.ray_lengths(sim.WorldMap(), origins, headings, max_range)
