"""SimBatch: many worlds stepped in one call end bit for bit where separate SimWorlds end."""

import random

import numpy as np
import pytest

from kestrix import sim

from .conftest import line, wall

TABLE_W, TABLE_H = 240.0, 160.0


def random_table(rng, walls):
    segments = []
    for _ in range(walls):
        x, y = rng.uniform(0, TABLE_W), rng.uniform(0, TABLE_H)
        if rng.random() < 0.5:
            length = rng.uniform(3, 30)
            end = (x + length, y) if rng.random() < 0.5 else (x, y + length)
            segments.append(wall(x, y, *end, rng.choice([0.0, 2.0, 5.0])))
        else:
            segments.append(wall(x, y, x + rng.uniform(-30, 30), y + rng.uniform(-30, 30)))
    segments.append(line(10, 80, 230, 80, 2.0))
    return sim.WorldMap(TABLE_W, TABLE_H, segments)


def random_world(rng, table):
    robot = sim.RobotConfig()
    robot.width_cm = rng.uniform(8, 25)
    robot.length_cm = rng.uniform(8, 25)
    robot.rotation_center_forward_cm = rng.uniform(-3, 3)
    motors = sim.SimMotorMap()
    if rng.random() < 0.3:
        motors.kind = sim.DrivetrainKind.MECANUM
    motors.coulomb_friction_rad_s2 = rng.choice([0.0, 20.0])
    motors.viscous_drag_coeff = rng.choice([0.0, 0.5])
    world = sim.SimWorld()
    world.configure(robot, motors)
    world.set_map(table)
    world.set_pose(sim.Pose2D(rng.uniform(20, 220), rng.uniform(20, 140), rng.uniform(-3.1, 3.1)))
    world.attach_line_sensor(0, 6.0, 2.0)
    world.attach_distance_sensor(2, 9.0, 0.0)
    if rng.random() < 0.5:  # not every world has every port
        world.attach_distance_sensor(5, 0.0, 9.0, 1.5707964, rng.choice([30.0, 100.0]))
    return world


def random_scene(seed, count):
    """Worlds on a few shared tables and some on their own table, with their twins to compare."""
    rng = random.Random(seed)
    shared = [random_table(rng, walls) for walls in (5, 60)]
    worlds = []
    for i in range(count):
        table = random_table(rng, rng.choice([0, 80])) if i % 5 == 4 else rng.choice(shared)
        worlds.append(random_world(rng, table))
    return worlds


def step_singly(worlds, ports, commands, dt):
    """The SimWorld loop that the batch replaces."""
    poses = np.empty((len(worlds), 3), dtype=np.float32)
    readings = np.empty((len(worlds), len(ports)), dtype=np.uint16)
    for i, world in enumerate(worlds):
        for port in range(4):
            world.set_motor_command(port, int(commands[i, port]))
        world.tick(dt)
        pose = world.pose
        poses[i] = (pose.x, pose.y, pose.theta)
        for k, port in enumerate(ports):
            reading = world.read_analog(port)
            readings[i, k] = sim.SimBatch.NO_READING if reading is None else reading
    return poses, readings


def commands_for(rng, count):
    return rng.integers(-100, 101, size=(count, 4), dtype=np.int32)


@pytest.mark.parametrize("threads", [1, 2, 3])
@pytest.mark.parametrize("seed", [11, 12])
def test_batch_matches_separate_worlds_bit_for_bit(seed, threads):
    worlds = random_scene(seed, 24)
    batch = sim.SimBatch(worlds, threads=threads)
    assert batch.threads == threads
    assert batch.analog_ports == (0, 2, 5)
    assert batch.map_count < len(worlds)  # shared tables are stored once
    rng = np.random.default_rng(seed)
    moved = touched = 0
    for step in range(300):
        commands = commands_for(rng, len(worlds)) if step % 40 == 0 else commands
        dt = 0.0 if step == 7 else 0.01  # a zero step moves nothing, in both
        poses, readings = batch.step(commands, dt)
        expected_poses, expected_readings = step_singly(worlds, batch.analog_ports, commands, dt)
        assert poses.tobytes() == expected_poses.tobytes(), f"step {step}"
        assert np.array_equal(readings, expected_readings), f"step {step}"
        contacts = np.array([world.wall_contact for world in worlds])
        assert np.array_equal(batch.wall_contacts, contacts), f"step {step}"
        touched += int(np.count_nonzero(contacts))
        moved += int(np.count_nonzero(readings[:, 1] != 275))
    assert batch.poses.tobytes() == poses.tobytes()
    assert batch.yaw_rates.tobytes() == np.array([w.yaw_rate_rad_s for w in worlds], dtype=np.float32).tobytes()
    assert moved > 0  # the range sensors saw walls, so the comparison covered them
    assert touched > 0  # and robots ran into walls


def test_thread_count_changes_nothing():
    results = []
    for threads in (1, 2, 4):
        batch = sim.SimBatch(random_scene(5, 40), threads=threads)
        rng = np.random.default_rng(5)
        for _ in range(200):
            poses, readings = batch.step(commands_for(rng, len(batch)), 0.01)
        results.append((poses.tobytes(), readings.tobytes()))
    assert results[0] == results[1] == results[2]


def test_missing_sensor_reads_no_reading():
    plain = sim.SimWorld()
    with_sensor = sim.SimWorld()
    with_sensor.attach_line_sensor(3, 0.0, 0.0)
    batch = sim.SimBatch([plain, with_sensor])
    _, readings = batch.step(np.zeros((2, 4), dtype=np.int16), 0.01)
    assert batch.analog_ports == (3,)
    assert readings.tolist() == [[sim.SimBatch.NO_READING], [1023]]


@pytest.mark.parametrize("command", [250, -250, 2**40, np.iinfo(np.uint64).max])
def test_commands_clamp_like_set_motor_command(command):
    dtype = np.uint64 if command > 2**40 else np.int64
    batch = sim.SimBatch([sim.SimWorld()])
    poses, _ = batch.step(np.array([[command, command, 0, 0]], dtype=dtype), 0.1)
    world = sim.SimWorld()
    world.set_motor_command(0, 100 if command > 0 else -100)
    world.set_motor_command(1, 100 if command > 0 else -100)
    world.tick(0.1)
    assert poses[0].tolist() == [world.pose.x, world.pose.y, world.pose.theta]


def test_set_poses_teleports():
    batch = sim.SimBatch([sim.SimWorld(), sim.SimWorld()])
    poses = np.array([[1, 2, 0.5], [3, 4, 7.0]])
    batch.set_poses(poses)
    assert batch.poses.tobytes() == poses.astype(np.float32).tobytes()  # theta kept as given


@pytest.mark.parametrize(
    "commands, message",
    [
        (np.zeros((3, 2), dtype=np.int32), r"commands must have shape \(3, 4\), got \(3, 2\)"),
        (np.zeros((4, 4), dtype=np.int32), r"commands must have shape \(3, 4\), got \(4, 4\)"),
        (np.zeros(12, dtype=np.int32), r"commands must have shape \(3, 4\), got \(12,\)"),
        (np.zeros((3, 4), dtype=np.float64), r"commands must be an array of integer .*got dtype float64"),
        (np.zeros((3, 4), dtype=bool), r"commands must be an array of integer .*got dtype bool"),
        ("fast", r"commands must have shape \(3, 4\), got \(\)"),
    ],
    ids=["columns", "rows", "flat", "float", "bool", "text"],
)
def test_bad_commands_raise_and_step_nothing(commands, message):
    world = sim.SimWorld()
    world.set_motor_command(0, 100)
    world.set_motor_command(1, 100)
    batch = sim.SimBatch([world, world, world])
    before = batch.poses
    with pytest.raises(ValueError, match=message):
        batch.step(commands, 0.1)
    assert batch.poses.tobytes() == before.tobytes()
    assert batch.yaw_rates.tolist() == [0.0, 0.0, 0.0]


@pytest.mark.parametrize("dt", [float("nan"), float("inf")])
def test_non_finite_time_step_raises_and_steps_nothing(dt):
    world = sim.SimWorld()
    batch = sim.SimBatch([world, world])
    with pytest.raises(ValueError, match="SimBatch.step: dt_seconds must be a finite number of seconds"):
        batch.step(np.full((2, 4), 100, dtype=np.int32), dt)
    poses, _ = batch.step(np.zeros((2, 4), dtype=np.int32), 0.1)
    assert poses.tolist() == [[0, 0, 0], [0, 0, 0]]  # the refused commands never reached the wheels


def test_bad_poses_raise_and_move_nothing():
    batch = sim.SimBatch([sim.SimWorld(), sim.SimWorld()])
    with pytest.raises(ValueError, match=r"poses must have shape \(2, 3\), got \(2, 2\)"):
        batch.set_poses(np.zeros((2, 2)))
    with pytest.raises(ValueError, match=r"poses must be an array of real numbers, got dtype complex128"):
        batch.set_poses(np.zeros((2, 3), dtype=complex))
    assert batch.poses.tolist() == [[0, 0, 0], [0, 0, 0]]


@pytest.mark.parametrize("threads", [0, -1, 1000])
def test_thread_count_out_of_range(threads):
    with pytest.raises(ValueError, match=f"threads must be between 1 and 256, got {threads}"):
        sim.SimBatch([sim.SimWorld()], threads=threads)


def test_worlds_must_be_sim_worlds():
    with pytest.raises(TypeError, match=r"worlds\[1\] is a Pose2D, expected SimWorld"):
        sim.SimBatch([sim.SimWorld(), sim.Pose2D()])


def test_batch_keeps_its_own_copies():
    world = sim.SimWorld()
    batch = sim.SimBatch([world])
    world.set_pose(sim.Pose2D(50, 50, 0))
    world.set_map(sim.WorldMap(10, 10, []))
    poses, _ = batch.step(np.array([[100, 100, 0, 0]], dtype=np.int32), 0.1)
    assert poses[0, 1] == 0.0 and poses[0, 0] > 0.0  # still on its empty table, from the origin
