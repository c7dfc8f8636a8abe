"""The robots of an arena as platforms: Arena.platform(robot) and robot programs on it."""
import gc
import math
import time

import pytest

from kestrix import hal, kinematics, localization, sim, wheelsync

from .conftest import follows, line, wait_for, wall

TABLE = sim.WorldMap(300.0, 200.0, [line(0.0, 50.0, 300.0, 50.0, 3.0), wall(290.0, 0.0, 290.0, 200.0, 2.0)])
QUIET = dict(process_translation_noise_m=1e-6, process_translation_noise_per_m=0.0,
             process_heading_noise_rad=1e-6, process_heading_noise_per_rad=0.0)


def arena_of(*robots):
    """An arena with (name, x, y, theta) robots, each with a line sensor on port 0 and a range sensor ahead on port 2."""
    arena = sim.Arena(TABLE)
    for name, x, y, theta in robots:
        arena.add_robot(name, sim.RobotConfig(), sim.SimMotorMap(), sim.Pose2D(x, y, theta))
        arena.attach_line_sensor(name, 0, 0.0, 0.0)
        arena.attach_distance_sensor(name, 2, 5.0, 0.0, 0.0, 150.0)
    return arena


def program_step(left, right):
    """One step of a robot program written against the hal only: read, then drive."""
    readings = (hal.read_analog(0), hal.read_analog(2), hal.gyro_z())
    hal.Motor(0).set_speed(left)
    hal.Motor(1).set_speed(right)
    return readings


def test_a_one_robot_arena_platform_steps_as_a_platform_of_its_own():
    arena = arena_of(("solo", 60.0, 50.0, 0.2))
    on_arena = arena.platform("solo")
    alone = sim.Platform("alone")
    alone.configure(sim.RobotConfig(), sim.SimMotorMap(), TABLE, sim.Pose2D(60.0, 50.0, 0.2))
    alone.attach_line_sensor(0, 0.0, 0.0)
    alone.attach_distance_sensor(2, 5.0, 0.0, 0.0, 150.0)
    tapes = on_arena.io_tape(), alone.io_tape()
    seen = {on_arena.name: [], alone.name: []}
    for step in range(60):
        for platform, tick in ((on_arena, arena.tick), (alone, alone.tick)):
            with platform.active():
                seen[platform.name].append(program_step(80 - step, 40 + step))
            tick(0.05)
    assert seen["solo"] == seen["alone"]
    assert on_arena.read_odometry() == alone.read_odometry()
    assert on_arena.read_analogs() == alone.read_analogs()
    assert on_arena.wall_contact() == alone.wall_contact()
    pose_a, pose_b = on_arena.pose(), alone.pose()
    assert (pose_a.x, pose_a.y, pose_a.theta) == (pose_b.x, pose_b.y, pose_b.theta)
    assert len(tapes[0]) == 60 and (tapes[0].analog == tapes[1].analog).all()
    assert (tapes[0].motor_percent == tapes[1].motor_percent).all()
    assert pose_a.x > 100.0  # it did drive


def test_each_program_drives_its_own_robot_and_sees_the_other():
    arena = arena_of(("chaser", 50.0, 120.0, 0.0), ("blocker", 110.0, 120.0, 0.0))
    chaser, blocker = arena.platform("chaser"), arena.platform(1)
    alone = arena_of(("chaser", 50.0, 120.0, 0.0))
    with chaser.active():
        program_step(60, 60)
    with blocker.active():
        assert hal.read_analog(2) == arena.read_analog("blocker", 2)
        program_step(0, 0)
    assert chaser.read_analog(2) < alone.platform(0).read_analog(2)  # the range sensor sees the blocker
    assert (chaser.motor_commands(), blocker.motor_commands()) == ((60, 60, 0, 0), (0, 0, 0, 0))
    for _ in range(80):
        arena.tick(0.05)
    assert arena.robot_contact("chaser") == "blocker"
    assert blocker.read_odometry() == (0.0, 0.0, 0.0, 0.0)  # nothing pushes it
    assert 0.05 < chaser.read_odometry()[0] < 0.6
    assert arena.platform(0) is chaser and arena.platform("blocker") is blocker


def test_platform_readings_follow_the_arena_robot():
    arena = arena_of(("runner", 240.0, 50.0, 0.0))
    runner = arena.platform("runner")
    arena.set_motor_command("runner", 0, 100)
    arena.set_motor_command("runner", 1, 100)
    for _ in range(20):  # into the wall at x = 290
        arena.tick(0.05)
    assert runner.wall_contact() and arena.wall_contact("runner")
    arena.set_motor_command("runner", 0, 60)
    arena.set_motor_command("runner", 1, -60)
    arena.tick(0.05)
    assert runner.wall_contact() == arena.wall_contact("runner")
    pose = arena.pose("runner")
    x_m, y_m, heading, yaw_rate = runner.read_odometry()
    assert (x_m, y_m) == pytest.approx(((pose.x - 240.0) / 100, (pose.y - 50.0) / 100), abs=1e-6)
    assert heading == pytest.approx(pose.theta, abs=1e-6) and heading != 0.0
    assert yaw_rate == runner.yaw_rate() == arena.yaw_rate_rad_s("runner") != 0.0
    assert runner.read_analogs()[2] == arena.read_analog("runner", 2)


@pytest.mark.parametrize("misuse, message", [
    (lambda p: p.tick(0.05), "tick the arena"),
    (lambda p: p.enable_auto_tick(True), "tick the arena"),
    (lambda p: p.configure(sim.RobotConfig(), sim.SimMotorMap(), TABLE, sim.Pose2D(10, 10, 0)), "configure"),
    (lambda p: p.detach(), "detach"),
])
def test_time_and_the_robot_stay_with_the_arena(misuse, message):
    arena = arena_of(("bound", 60.0, 120.0, 0.0))
    platform = arena.platform("bound")
    with pytest.raises(RuntimeError, match=f"Platform 'bound'.*{message}"):
        misuse(platform)
    assert platform.has_sim() and platform.pose().x == 60.0


@pytest.mark.parametrize("use", [
    lambda p, bridge: p.pose(),
    lambda p, bridge: p.read_analog(0),
    lambda p, bridge: bridge.read_odometry(),
    lambda p, bridge: hal.Motor(0).set_speed(10),
    lambda p, bridge: hal.gyro_z(),
])
def test_a_platform_whose_arena_is_gone_raises(use):
    arena = arena_of(("orphan", 60.0, 120.0, 0.0))
    platform = arena.platform("orphan")
    with platform.active():
        bridge = hal.MockOdometryBridge()
    del arena
    gc.collect()
    with platform.active():
        with pytest.raises(RuntimeError, match="Platform 'orphan': its arena is gone"):
            use(platform, bridge)


@pytest.mark.parametrize("robot, error", [(2, IndexError), ("nobody", ValueError), (1.5, TypeError)])
def test_unknown_robots_are_refused(robot, error):
    arena = arena_of(("a", 60.0, 120.0, 0.0), ("b", 160.0, 120.0, 0.0))
    with pytest.raises(error):
        arena.platform(robot)


def test_claims_keep_a_robot_to_one_program():
    arena = arena_of(("a", 60.0, 120.0, 0.0))
    with arena.platform("a").claim("line follower"):
        with pytest.raises(RuntimeError, match="already claimed by 'line follower'"):
            arena.platform(0).claim("opponent script")


def test_a_localization_worker_follows_its_arena_robot_while_the_arena_ticks():
    arena = arena_of(("left", 40.0, 150.0, 0.0), ("right", 40.0, 90.0, 0.0))
    services = []
    try:
        for name in arena.robot_names:
            with arena.platform(name).active():
                odometry = wheelsync.Stm32Odometry(hal.MockIMU(), kinematics.DifferentialKinematics(0.03, 0.15),
                                                   hal.MockOdometryBridge())
                services.append(localization.Localization(
                    odometry, localization.LocalizationConfig(tick_period_ms=1, **QUIET)))
        arena.set_motor_command("left", 0, 70)
        arena.set_motor_command("left", 1, 70)
        arena.set_motor_command("right", 0, -50)
        arena.set_motor_command("right", 1, 50)
        for _ in range(20):
            for _ in range(10):  # the workers read while the arena steps
                arena.tick(0.01)
            for name, service in zip(arena.robot_names, services):
                follows(service, arena.platform(name))
    finally:
        for service in services:
            service.stop()
    assert arena.platform("left").read_odometry()[0] > 0.3
    assert abs(arena.platform("right").read_odometry()[2]) > 0.5


@pytest.mark.parametrize("platform_first", [False, True], ids=["platform_made_after", "platform_made_before"])
def test_the_platform_reads_back_what_drives_its_robot(platform_first):
    """A script commanding the arena and the robot's program writing through the hal are one source:
    the platform's motor commands and tape show what moves the robot, and so does a program's read."""
    arena = arena_of(("scripted", 60.0, 120.0, 0.0), ("program", 60.0, 160.0, 0.0))
    if platform_first:
        arena.platform("scripted")
    arena.set_motor_command("scripted", 0, 55)
    arena.set_motor_command("scripted", 1, -130)
    platform = arena.platform("scripted")
    assert platform.motor_commands() == (55, -100, 0, 0)
    assert platform.motor_command(1) == -100
    tape = platform.io_tape()
    arena.tick(0.05)
    assert tape.motor_percent.tolist() == [[55, -100, 0, 0]]
    with arena.platform("program").active():
        hal.Motor(2).set_speed(-20)
    arena.set_motor_command("program", 0, 30)
    assert arena.platform("program").motor_commands() == (30, 0, -20, 0)
    # The same commands on a robot of its own move it the same way: the arena got what the platform shows.
    alone = sim.Arena(TABLE)
    alone.add_robot("scripted", sim.RobotConfig(), sim.SimMotorMap(), sim.Pose2D(60.0, 120.0, 0.0))
    alone.set_motor_command(0, 0, 55)
    alone.set_motor_command(0, 1, -100)
    alone.tick(0.05)
    assert arena.pose("scripted") == alone.pose(0)
