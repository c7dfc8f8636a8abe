"""A replay is a platform object: it serves only the calls made where its active() block makes it
current, so it runs beside another replay (nested in one thread, or in another thread) and beside
a simulated robot in the same process."""

from __future__ import annotations

import threading
from pathlib import Path

import pytest

from kestrix import hal, sim
from kestrix.replay import Call, ReplayPlatform, read_recording, record

TABLE = sim.WorldMap(300.0, 200.0, [sim.MapSegment(sim.MapSegment.LINE, 0.0, 50.0, 300.0, 50.0, 3.0),
                                    sim.MapSegment(sim.MapSegment.WALL, 290.0, 0.0, 290.0, 200.0, 2.0)])
STEPS = 120
DT_S = 0.05
# Two matches that differ from their first reading on: the robot starts on and off the line.
STARTS = {"on_line": (40.0, 50.0, 0.0), "off_line": (40.0, 58.0, -0.15)}


class Weaver:
    """Steers by its line sensor and slows by its range sensor: every output depends on the inputs,
    so a replay served another recording's readings parts from its own at once."""

    def __init__(self) -> None:
        self.left, self.right = hal.Motor(0), hal.Motor(1)

    def step(self) -> None:
        line, ahead = hal.read_analog(0), hal.read_analog(2)
        turn = (line - 512) // 40
        speed = 20 + ahead // 40
        self.left.set_speed(speed + turn)
        self.right.set_speed(speed - turn)


def robot_platform(name: str, start: tuple[float, float, float]) -> sim.Platform:
    platform = sim.Platform(name)
    platform.configure(sim.RobotConfig(), sim.SimMotorMap(), TABLE, sim.Pose2D(*start))
    platform.attach_line_sensor(0, 0.0, 0.0)
    platform.attach_distance_sensor(2, 5.0, 0.0, 0.0, 150.0)
    return platform


def drive(platform: sim.Platform, program: Weaver, steps: int, tick=None) -> None:
    for _ in range(steps):
        with platform.active():
            program.step()
        (tick or platform.tick)(DT_S)


@pytest.fixture(scope="module")
def matches(tmp_path_factory: pytest.TempPathFactory) -> dict[str, Path]:
    """One recorded match per start, each on a simulated platform of its own."""
    folder = tmp_path_factory.mktemp("matches")
    paths = {}
    for name, start in STARTS.items():
        platform = robot_platform(name, start)
        with platform.active():
            program = Weaver()
        paths[name] = folder / f"{name}.mcap"
        with record(paths[name], plot_channels=False):
            drive(platform, program, STEPS)
    return paths


def test_the_two_matches_differ_from_the_first_reading(matches: dict[str, Path]) -> None:
    """Else the tests below could not tell which recording served which program."""
    first_reads = [read_recording(path).of_call(Call.ANALOG_READ, 0)["values"][0, 0] for path in matches.values()]
    assert first_reads[0] != first_reads[1]


def test_two_replays_nested_in_one_thread_each_serve_their_own_program(matches: dict[str, Path]) -> None:
    first, second = ReplayPlatform(matches["on_line"]), ReplayPlatform(matches["off_line"])
    with first.active():
        first_program = Weaver()
        with second.active():
            second_program = Weaver()
            reports = []
            # Alternate a few steps of each: run() makes its replay current even inside the other's block.
            while True:
                reports = [first.run(first_program, max_steps=7), second.run(second_program, max_steps=5)]
                if all(report.steps == 0 for report in reports):
                    break
            # Calls of this thread reach the innermost block's platform only.
            before = first.cursor, second.cursor
            other = robot_platform("bystander", STARTS["on_line"])
            with other.active():
                hal.read_analog(0)
                hal.Motor(0).set_speed(30)
            assert (first.cursor, second.cursor) == before
            assert other.motor_command(0) == 30
    for report in reports:
        report.assert_identical()


def test_two_replays_in_two_threads_each_serve_their_own_program(matches: dict[str, Path]) -> None:
    start = threading.Barrier(len(matches))
    reports: dict[str, object] = {}
    failures: list[BaseException] = []

    def replay(name: str) -> None:
        try:
            platform = ReplayPlatform(matches[name])
            with platform.active():
                program = Weaver()
                start.wait(timeout=30)
                # A step at a time, so that the two threads' calls interleave.
                while (report := platform.run(program, max_steps=1)).steps:
                    reports[name] = report
                reports[name] = report
        except BaseException as error:  # shown by the main thread
            failures.append(error)

    threads = [threading.Thread(target=replay, args=(name,)) for name in matches]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert not failures, failures
    assert not any(thread.is_alive() for thread in threads)
    for report in reports.values():
        report.assert_identical()


def test_a_replay_beside_an_arena_robot_leaves_the_robot_as_it_drives_alone(matches: dict[str, Path]) -> None:
    def arena_robot() -> tuple[sim.Arena, sim.Platform, Weaver]:
        arena = sim.Arena(TABLE)
        arena.add_robot("red", sim.RobotConfig(), sim.SimMotorMap(), sim.Pose2D(*STARTS["on_line"]))
        arena.attach_line_sensor("red", 0, 0.0, 0.0)
        arena.attach_distance_sensor("red", 2, 5.0, 0.0, 0.0, 150.0)
        platform = arena.platform("red")
        with platform.active():
            return arena, platform, Weaver()

    alone_arena, alone, alone_program = arena_robot()
    drive(alone, alone_program, STEPS, alone_arena.tick)

    arena, robot, program = arena_robot()
    replay = ReplayPlatform(matches["off_line"])
    with replay.active():
        replayed_program = Weaver()
        for _ in range(STEPS):
            # The arena robot's block opens inside the replay's: its calls reach the arena.
            drive(robot, program, 1, arena.tick)
            replay.run(replayed_program, max_steps=1)
        report = replay.run(replayed_program)
    report.assert_identical()
    assert robot.pose().x == alone.pose().x and robot.pose().y == alone.pose().y
    assert robot.read_odometry() == alone.read_odometry()
    assert robot.pose().x > STARTS["on_line"][0] + 20  # it did drive
