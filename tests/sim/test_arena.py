"""Arena: one table, several robots; a one-robot arena steps as SimWorld, robots block each other."""

import math
import random

import numpy as np
import pytest

from kestrix import scenes, sim

from .conftest import line, wall

SCENES = scenes.names()


def square(side_cm):
    robot = sim.RobotConfig()
    robot.width_cm = side_cm
    robot.length_cm = side_cm
    return robot


def random_setup(rng):
    robot = sim.RobotConfig()
    robot.width_cm = rng.uniform(8, 22)
    robot.length_cm = rng.uniform(8, 22)
    robot.rotation_center_forward_cm = rng.uniform(-3, 3)
    motors = sim.SimMotorMap()
    if rng.random() < 0.3:
        motors.kind = sim.DrivetrainKind.MECANUM
    motors.viscous_drag_coeff = rng.choice([0.0, 0.5])
    return robot, motors


def sensors_on(attach):
    """The same sensors on a SimWorld or an arena robot (attach is the bound method's partial)."""
    attach("attach_line_sensor", 0, 6.0, 2.0)
    attach("attach_distance_sensor", 2, 9.0, 0.0)
    attach("attach_distance_sensor", 5, 0.0, 9.0, 1.5707964, 30.0)


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("scene", SCENES)
def test_one_robot_arena_steps_bit_for_bit_as_sim_world(scene, seed):
    table = sim.WorldMap.load(scenes.path(scene))
    rng = random.Random(f"{scene}-{seed}")
    robot, motors = random_setup(rng)
    start = sim.Pose2D(table.table_width_cm / 2, table.table_height_cm / 2, rng.uniform(-3, 3))
    world = sim.SimWorld()
    world.configure(robot, motors)
    world.set_map(table)
    world.set_pose(start)
    arena = sim.Arena(table)
    assert arena.add_robot("solo", robot, motors, start, allow_overlap=True) == 0
    sensors_on(lambda name, *args: getattr(world, name)(*args))
    sensors_on(lambda name, *args: getattr(arena, name)("solo", *args))
    touched = 0
    for step in range(1500):
        if step % 100 == 0:
            base = rng.randint(-100, 100)  # mostly straight, so that the robot reaches the walls
            for port in range(4):
                percent = base + rng.randint(-30, 30)
                world.set_motor_command(port, percent)
                arena.set_motor_command(0, port, percent)
        world.tick(0.01)
        arena.tick(0.01)
        assert (arena.pose(0).x, arena.pose(0).y, arena.pose(0).theta) == (world.pose.x, world.pose.y, world.pose.theta)
        assert arena.wall_contact("solo") == world.wall_contact
        assert arena.robot_contact(0) is None
        assert [arena.read_analog(0, p) for p in (0, 2, 5)] == [world.read_analog(p) for p in (0, 2, 5)]
        touched += world.wall_contact
    assert touched > 0, "the script never reached a wall"


def two_robot_arena():
    arena = sim.Arena(sim.WorldMap(240.0, 160.0, [line(0, 80, 240, 80, 4.0)]))
    arena.add_robot("red", square(18.0), sim.SimMotorMap(), sim.Pose2D(40.0, 80.0, 0.0))
    arena.add_robot("blue", square(18.0), sim.SimMotorMap(), sim.Pose2D(120.0, 84.0, 0.0))
    return arena


def test_robot_stops_at_another_and_both_see_the_contact():
    arena = two_robot_arena()
    arena.set_motor_command("red", 0, 70)
    arena.set_motor_command("red", 1, 70)
    contacts = []
    for _ in range(300):
        arena.tick(0.01)
        contacts.append((arena.robot_contact("red"), arena.robot_contact("blue")))
    assert ("blue", "red") in contacts
    assert set(contacts) <= {(None, None), ("blue", "red")}
    assert arena.pose("red").x == pytest.approx(120.0 - 18.0, abs=0.05)
    assert (arena.pose("blue").x, arena.pose("blue").y) == (120.0, 84.0)  # run into, never pushed
    assert not arena.wall_contact("red")


def test_range_sensor_sees_the_other_robot_and_line_sensor_the_table_only():
    arena = two_robot_arena()
    arena.attach_distance_sensor("red", 1, 9.0, 0.0)
    arena.attach_line_sensor("red", 2, 0.0, 0.0)
    near = arena.read_analog("red", 1)
    arena.set_pose("blue", sim.Pose2D(200.0, 30.0, 0.0))
    far = arena.read_analog("red", 1)
    # Blue's near side 62 cm ahead of the sensor: beyond 45 cm the curve is flat at 188; out of
    # range (blue gone) it reads 275.
    assert (near, far) == (188, 275)
    arena.set_pose("blue", sim.Pose2D(75.0, 80.0, 0.0))  # 17 cm from the sensor
    assert arena.read_analog("red", 1) not in (188, 275)
    assert arena.read_analog("red", 2) == 0  # on the painted line, blue on it or not


def test_poses_and_names():
    arena = two_robot_arena()
    assert arena.robot_names == ("red", "blue")
    assert len(arena) == 2
    assert arena.index("blue") == 1
    poses = arena.poses()
    assert poses.dtype == np.float64 and poses.shape == (2, 3)
    assert poses.tolist() == [[40.0, 80.0, 0.0], [120.0, 84.0, 0.0]]
    assert "red" in repr(arena) and "blue" in repr(arena)


@pytest.mark.parametrize(
    "name, pose, kwargs, error, message",
    [
        ("green", (45.0, 85.0, 0.0), {}, ValueError, r"robot 'green' at .* overlaps robot 'red'"),
        ("green", (5.0, 40.0, 0.0), {}, ValueError, r"robot 'green' at .* overlaps the wall from \(0\.0+, 160"),
        ("red", (200.0, 40.0, 0.0), {}, ValueError, r"already has a robot named 'red'"),
        ("", (200.0, 40.0, 0.0), {}, ValueError, r"non-empty name"),
        ("green", (math.nan, 40.0, 0.0), {"allow_overlap": True}, ValueError, r"'green' at .* not a finite pose"),
    ],
    ids=["on-robot", "on-wall", "duplicate", "no-name", "nan"],
)
def test_bad_placement_is_refused_and_adds_nothing(name, pose, kwargs, error, message):
    arena = two_robot_arena()
    with pytest.raises(error, match=message):
        arena.add_robot(name, square(18.0), sim.SimMotorMap(), sim.Pose2D(*pose), **kwargs)
    assert arena.robot_names == ("red", "blue")


def test_allow_overlap_places_anyway_and_set_pose_is_checked():
    arena = two_robot_arena()
    assert arena.add_robot("green", square(18.0), sim.SimMotorMap(), sim.Pose2D(45.0, 85.0), allow_overlap=True) == 2
    with pytest.raises(ValueError, match=r"Arena.set_pose: robot 'blue' at .* overlaps robot 'red'"):
        arena.set_pose("blue", sim.Pose2D(40.0, 70.0))
    assert (arena.pose("blue").x, arena.pose("blue").y) == (120.0, 84.0)
    arena.set_pose("blue", sim.Pose2D(40.0, 70.0), allow_overlap=True)
    assert arena.pose("blue").y == 70.0


@pytest.mark.parametrize(
    "robot, error, message",
    [
        ("yellow", ValueError, r"no robot named 'yellow'; the arena holds 'red', 'blue'"),
        (2, IndexError, r"no robot number 2; the arena holds 2 \('red', 'blue'\)"),
        (-1, IndexError, r"no robot number -1"),
        (1.0, TypeError, r"index \(int\) or its name \(str\), got float"),
        (True, TypeError, r"got bool"),
    ],
    ids=["name", "index", "negative", "float", "bool"],
)
def test_unknown_robot_is_named(robot, error, message):
    arena = two_robot_arena()
    for call in (arena.pose, arena.wall_contact, arena.robot_contact, lambda r: arena.set_motor_command(r, 0, 50)):
        with pytest.raises(error, match=message):
            call(robot)


@pytest.mark.parametrize("dt", [math.nan, math.inf])
def test_non_finite_tick_is_refused_before_anything_moves(dt):
    arena = two_robot_arena()
    arena.set_motor_command("red", 0, 100)
    with pytest.raises(ValueError, match="Arena.tick: dt_seconds must be a finite number of seconds"):
        arena.tick(dt)
    assert arena.poses().tolist() == [[40.0, 80.0, 0.0], [120.0, 84.0, 0.0]]


# ---- batches of matches


def match(rng, table):
    arena = sim.Arena(table)
    for name, x, theta in (("home", 60.0, 0.0), ("away", 180.0, math.pi)):
        robot, motors = random_setup(rng)
        arena.add_robot(name, robot, motors, sim.Pose2D(x, 80.0 + rng.uniform(-10, 10), theta), allow_overlap=True)
        arena.attach_distance_sensor(name, 1, 8.0, 0.0)
    if rng.random() < 0.5:
        arena.attach_line_sensor("away", 0, 0.0, 0.0)
    return arena


def step_singly(arenas, ports, commands, dt):
    """The loop over separate arenas that the batch replaces."""
    n, k = commands.shape[:2]
    poses = np.empty((n, k, 3), dtype=np.float32)
    readings = np.empty((n, k, len(ports)), dtype=np.uint16)
    walls = np.empty((n, k), dtype=bool)
    robots = np.empty((n, k), dtype=np.int32)
    for a, arena in enumerate(arenas):
        for r in range(k):
            for port in range(4):
                arena.set_motor_command(r, port, int(commands[a, r, port]))
        arena.tick(dt)
        for r in range(k):
            pose = arena.pose(r)
            poses[a, r] = (pose.x, pose.y, pose.theta)
            for c, port in enumerate(ports):
                value = arena.read_analog(r, port)
                readings[a, r, c] = sim.ArenaBatch.NO_READING if value is None else value
            walls[a, r] = arena.wall_contact(r)
            other = arena.robot_contact(r)
            robots[a, r] = -1 if other is None else arena.index(other)
    return poses, readings, walls, robots


@pytest.mark.parametrize("threads", [1, 2, 3])
def test_batch_matches_separate_arenas_bit_for_bit(threads):
    rng = random.Random(threads)
    table = sim.WorldMap(240.0, 160.0, [wall(120, 0, 120, 50, 3.0), line(0, 80, 240, 80, 2.0)])
    arenas = [match(rng, table) for _ in range(12)]
    batch = sim.ArenaBatch(arenas, threads=threads)
    assert (len(batch), batch.robots_per_arena, batch.threads) == (12, 2, threads)
    assert batch.analog_ports == (0, 1)
    commands_rng = np.random.default_rng(threads)
    met = walls_met = 0
    for step in range(400):
        if step % 50 == 0:
            # Towards each other, so that they meet; now and then backwards into the walls.
            base = commands_rng.integers(-100, 101, size=(12, 2, 1))
            commands = base + commands_rng.integers(-10, 11, size=(12, 2, 4))
        got = batch.step(commands, 0.0 if step == 3 else 0.01)
        expected = step_singly(arenas, batch.analog_ports, commands, 0.0 if step == 3 else 0.01)
        assert got[0].tobytes() == expected[0].tobytes(), f"step {step}"
        for got_array, expected_array in zip(got[1:], expected[1:]):
            assert np.array_equal(got_array, expected_array), f"step {step}"
        met += int(np.count_nonzero(got[3] >= 0))
        walls_met += int(np.count_nonzero(got[2]))
    assert batch.poses.tobytes() == got[0].tobytes()
    assert met > 0 and walls_met > 0, "robots never met each other or a wall"


@pytest.mark.parametrize(
    "commands, message",
    [
        (np.zeros((2, 2, 3), dtype=np.int32), r"shape \(2, 2, 4\), got \(2, 2, 3\)"),
        (np.zeros((2, 4), dtype=np.int32), r"shape \(2, 2, 4\), got \(2, 4\)"),
        (np.zeros((2, 2, 4), dtype=np.float32), r"integer signed percentages, got dtype float32"),
        ("fast", r"shape \(2, 2, 4\), got \(\)"),
    ],
    ids=["ports", "flat", "float", "text"],
)
def test_bad_batch_commands_raise_and_step_nothing(commands, message):
    table = sim.WorldMap(240.0, 160.0, [])
    arenas = [match(random.Random(1), table) for _ in range(2)]
    batch = sim.ArenaBatch(arenas, threads=1)
    before = batch.poses
    with pytest.raises(ValueError, match=message):
        batch.step(commands, 0.1)
    assert batch.poses.tobytes() == before.tobytes()


def test_batch_refuses_arenas_of_different_sizes():
    table = sim.WorldMap(240.0, 160.0, [])
    lonely = sim.Arena(table)
    lonely.add_robot("solo", square(10.0), sim.SimMotorMap(), sim.Pose2D(50.0, 50.0))
    with pytest.raises(ValueError, match="arena 1 has 1 and arena 0 has 2"):
        sim.ArenaBatch([match(random.Random(1), table), lonely])
    with pytest.raises(TypeError, match=r"arenas\[0\] is a SimWorld, expected Arena"):
        sim.ArenaBatch([sim.SimWorld()])
