"""Several robots in one recording: an arena's programs, each on its own platform, taped into one
file under /robots/<name>/..., and replayed one robot by name or all of them side by side."""

from __future__ import annotations

import json
import re
from pathlib import Path

import numpy as np
import pytest

from kestrix import hal, localization, sim
from kestrix.foundation import Pose
from kestrix.replay import Call, ReplayPlatform, read_recording, read_robot_recordings, recorded_robots, record
from kestrix.testing import ArenaRunner, MockWorld, arena_localization, every, mock_localization

TABLE = sim.WorldMap(300.0, 200.0, [sim.MapSegment(sim.MapSegment.LINE, 0.0, 50.0, 300.0, 50.0, 3.0),
                                    sim.MapSegment(sim.MapSegment.LINE, 0.0, 150.0, 300.0, 150.0, 3.0),
                                    sim.MapSegment(sim.MapSegment.WALL, 290.0, 0.0, 290.0, 200.0, 2.0)])
STARTS = {"blue": (40.0, 50.0, 0.0), "red": (40.0, 158.0, -0.15)}
SECONDS = 1.5
DT_S = 0.01
SEED = 11
FIX_EVERY_STEPS = 50


class Weaver:
    """Steers by its line sensor and slows by its range sensor: every output depends on the inputs,
    so a robot served another robot's readings parts from its own record at once."""

    def __init__(self, bias: int = 0) -> None:
        self.left, self.right = hal.Motor(0), hal.Motor(1)
        self.bias = bias

    def step(self) -> None:
        line, ahead = hal.read_analog(0), hal.read_analog(2)
        turn = (line - 512) // 40 + self.bias
        speed = 20 + ahead // 40
        self.left.set_speed(speed + turn)
        self.right.set_speed(speed - turn)


def new_arena() -> sim.Arena:
    arena = sim.Arena(TABLE)
    for name, start in STARTS.items():
        arena.add_robot(name, sim.RobotConfig(), sim.SimMotorMap(), sim.Pose2D(*start))
        arena.attach_line_sensor(name, 0, 0.0, 0.0)
        arena.attach_distance_sensor(name, 2, 5.0, 0.0, 0.0, 150.0)
    return arena


def seeded_config() -> localization.LocalizationConfig:
    config = localization.LocalizationConfig()
    config.rng_seed = SEED
    return config


def blue_fixes(arena: sim.Arena, service) -> object:
    """A camera fix of blue every half second, handed over inside blue's platform block so that it
    is blue's observation."""
    def fix(step: int, time_s: float) -> None:
        truth = arena.pose("blue")
        with arena.platform("blue").active():
            service.observe(localization.Observation(Pose(truth.x / 100 + 0.004, truth.y / 100 - 0.003, 0.0,
                                                          truth.theta), (0.01, 0.01, float("inf"))))
    return every(FIX_EVERY_STEPS, fix)


@pytest.fixture(scope="module")
def arena_match(tmp_path_factory: pytest.TempPathFactory):
    """Blue (with localization and fixes) and red driving in one arena, recorded into one file;
    returns the file and the arena's run."""
    path = tmp_path_factory.mktemp("arena") / "arena.mcap"
    arena = new_arena()
    with record(path, robots=arena, metadata={"seed": SEED}) as session:
        clock = session.simulated_time()  # from the set-up calls on
        service = arena_localization(arena, "blue", seeded_config())  # its set-up calls are blue's
        drivers = {}
        for name in STARTS:
            with arena.platform(name).active():
                drivers[name] = Weaver()
        run = ArenaRunner(arena, DT_S).run(drivers, SECONDS, localization={"blue": service},
                                           callbacks=[clock, blue_fixes(arena, service)])
    return path, run


def replay_robot(path: Path, name: str, program: Weaver | None = None):
    platform = ReplayPlatform(path, robot=name)
    with platform.active():
        service = None
        if name == "blue":  # set up as in the arena: no simulator behind the replay
            world = MockWorld(TABLE, sim.RobotConfig(), sim.SimMotorMap(), sim.Pose2D(*STARTS[name]))
            service = mock_localization(world, seeded_config())
        return platform.run(program or Weaver(), localization=service)


def test_each_robot_is_on_its_own_channels_with_the_names_and_seed_in_the_metadata(arena_match) -> None:
    from mcap.reader import make_reader

    path, run = arena_match
    with open(path, "rb") as stream:
        reader = make_reader(stream)
        topics = {channel.topic for channel in reader.get_summary().channels.values()}
        metadata = {record.name: dict(record.metadata) for record in reader.iter_metadata()}
    for name in STARTS:
        assert {f"/robots/{name}/hal/events", f"/robots/{name}/hal/motor/0", f"/robots/{name}/hal/analog/2"} <= topics
    assert "/robots/blue/localization/observation" in topics and "/robots/blue/hal/odometry" in topics
    assert not any(topic.startswith("/robots/red/localization") or topic.startswith("/robots/red/hal/odometry")
                   for topic in topics)
    assert not any(topic.startswith("/hal") for topic in topics)  # nothing on the one-robot channels
    recorded = metadata["kestrix.hal_recording"]
    assert json.loads(recorded["robots"]) == ["blue", "red"] and recorded["seed"] == str(SEED)
    assert json.loads(recorded["imperfection_seeds"]) == {"blue": 0, "red": 0}
    end = metadata["kestrix.hal_recording.end"]
    counts = json.loads(end["taped_by_robot"])
    assert sum(counts.values()) == int(end["taped"]) and json.loads(end["dropped_by_robot"]) == {"blue": 0, "red": 0}
    assert recorded_robots(path) == ("blue", "red")


def test_each_robot_holds_its_own_calls_on_the_simulated_clock(arena_match) -> None:
    path, run = arena_match
    recordings = read_robot_recordings(path)
    assert list(recordings) == ["blue", "red"]
    steps = run.steps
    for name, recording in recordings.items():
        assert recording.robot == name and recording.robots == ("blue", "red") and recording.complete
        events = recording.events
        assert np.array_equal(events["sequence"], np.arange(len(events)))  # each robot numbers its own calls
        assert np.all(np.diff(events["time_ns"]) >= 0)
        writes = recording.of_call(Call.MOTOR_WRITE, 0)
        assert len(writes) == steps and len(recording.of_call(Call.ANALOG_READ, 2)) == steps
        # The program of step n runs at the step's start, (n - 1) * dt.
        assert np.allclose(writes["time_ns"] / 1e9, np.arange(steps) * DT_S, atol=1e-9)
    # The robots read different tables: red starts beside its line, blue on it.
    assert recordings["blue"].of_call(Call.ANALOG_READ, 0)["values"][0, 0] != \
        recordings["red"].of_call(Call.ANALOG_READ, 0)["values"][0, 0]
    assert len(recordings["red"].of_call(Call.ODOMETRY_READ)) == 0
    blue_observations = len(recordings["blue"].of_call(Call.OBSERVATION))
    assert blue_observations == 1 + int(round(SECONDS / DT_S)) // FIX_EVERY_STEPS  # the start pose, then the fixes
    # blue's localization read its odometry once per tick and once per observation.
    assert len(recordings["blue"].of_call(Call.ODOMETRY_READ)) == steps + blue_observations


@pytest.mark.parametrize("name", list(STARTS))
def test_each_robot_replays_bit_for_bit_by_name(arena_match, name: str) -> None:
    path, run = arena_match
    report = replay_robot(path, name)
    report.assert_identical()
    assert report.steps == run.steps
    if name == "blue":
        assert np.array_equal(report.estimate, run.robot("blue").estimate)


def test_a_changed_program_diverges_only_in_its_own_robot(arena_match) -> None:
    path, _ = arena_match
    changed = replay_robot(path, "red", Weaver(bias=1))
    assert changed.divergence is not None and changed.divergence.step == 1
    assert changed.divergence.call == "Motor(0).set_speed()"
    replay_robot(path, "blue").assert_identical()


def test_all_robots_replay_side_by_side_in_lockstep(arena_match) -> None:
    path, run = arena_match
    replays = ReplayPlatform.of_robots(path)
    assert list(replays) == ["blue", "red"]
    programs, services, reports = {}, {}, {}
    for name, platform in replays.items():
        with platform.active():
            if name == "blue":
                world = MockWorld(TABLE, sim.RobotConfig(), sim.SimMotorMap(), sim.Pose2D(*STARTS[name]))
                services[name] = mock_localization(world, seeded_config())
            programs[name] = Weaver()
    estimates = []
    while True:  # one step of each robot in turn, as the arena ran them
        for name, platform in replays.items():
            with platform.active():
                reports[name] = platform.run(programs[name], localization=services.get(name), max_steps=1)
                if name == "blue" and reports[name].steps:
                    estimates.append(reports[name].estimate[0])
        if not any(report.steps for report in reports.values()):
            break
    for name, platform in replays.items():
        assert platform.cursor == len(platform.recording.events), name
        assert platform.divergence() is None, name
    assert len(estimates) == run.steps
    assert np.array_equal(np.array(estimates), run.robot("blue").estimate[:-1])
    assert np.array_equal(reports["blue"].estimate[-1], run.robot("blue").estimate[-1])  # after the last tick


def one_robot_file(path: Path, **options) -> Path:
    with record(path, **options):
        hal.Motor(0).set_speed(5)
    return path


@pytest.mark.parametrize(("which", "robot", "message"), [
    ("several", "green", "no robot 'green' in this recording; it holds 'blue', 'red'"),
    ("several", None, r"a recording of several robots \('blue', 'red'\); choose one with robot=<name>"),
    ("unnamed", "blue", r"no robot 'blue' in this recording; it holds the calls of one unnamed robot \(leave robot out\)"),
], ids=["unknown-name", "no-name", "one-robot-file"])
def test_a_robot_the_file_does_not_hold_is_named_with_those_it_does(arena_match, tmp_path: Path, which: str,
                                                                     robot: str | None, message: str) -> None:
    path = arena_match[0] if which == "several" else one_robot_file(tmp_path / "one.mcap")
    for read in (lambda: read_recording(path, robot=robot), lambda: ReplayPlatform(path, robot=robot)):
        with pytest.raises(ValueError, match=rf"^{re.escape(str(path))}: {message}"):
            read()


def test_a_recording_of_one_robot_is_not_read_as_several(tmp_path: Path) -> None:
    path = one_robot_file(tmp_path / "one.mcap")
    with pytest.raises(ValueError, match="a recording of one robot, not of several"):
        ReplayPlatform.of_robots(path)
    assert recorded_robots(path) == ()


def test_one_named_robot_is_written_as_a_recording_of_one_robot(tmp_path: Path) -> None:
    from mcap.reader import make_reader

    platform = sim.Platform("solo")
    path = tmp_path / "solo.mcap"
    with record(path, robots={"solo": platform}):
        hal.read_analog(1)  # reaches the process-wide platform: not solo's, not recorded
        with platform.active():
            program = Weaver()
            program.step()
    with open(path, "rb") as stream:
        topics = {channel.topic for channel in make_reader(stream).get_summary().channels.values()}
    assert "/hal/events" in topics and not any(topic.startswith("/robots/") for topic in topics)
    for robot in (None, "solo"):
        recording = read_recording(path, robot=robot)
        assert recording.robot == "solo" and recording.robots == ()
        assert [int(call) for call in recording.events["call"]] == [Call.ANALOG_READ, Call.ANALOG_READ,
                                                                     Call.MOTOR_WRITE, Call.MOTOR_WRITE]
    replay = ReplayPlatform(path, robot="solo")
    with replay.active():
        replay.run(Weaver()).assert_identical()
    with pytest.raises(ValueError, match="it holds the calls of one robot named 'solo'"):
        read_recording(path, robot="duo")


def test_each_robot_counts_its_own_drops(tmp_path: Path) -> None:
    arena = new_arena()
    path = tmp_path / "drops.mcap"
    with record(path, robots=arena, capacity_events=4, chunk_s=0.2) as session:
        with arena.platform("blue").active():
            for _ in range(2000):
                hal.read_analog(0)
        with arena.platform("red").active():
            for _ in range(3):
                hal.read_analog(0)
    blue, red = read_recording(path, robot="blue"), read_recording(path, robot="red")
    assert blue.dropped > 0 and blue.dropped == 2000 - len(blue.events)
    assert red.dropped == 0 and len(red.events) == 3
    assert session.dropped == blue.dropped and session.taped == 2003


def arena_with(*names: str) -> sim.Arena:
    arena = sim.Arena(TABLE)
    for i, name in enumerate(names):
        arena.add_robot(name, sim.RobotConfig(), sim.SimMotorMap(), sim.Pose2D(40.0 + 60.0 * i, 100.0, 0.0))
    return arena


@pytest.mark.parametrize(("robots", "error", "message"), [
    ({}, ValueError, "robots is empty"),
    (arena_with(), ValueError, r"robots is empty \(an arena without robots\?\)"),
    (arena_with("blue", "a/b"), ValueError, r"robot names must be non-empty text without '/'.*got 'a/b'"),
    ({"a/b": sim.Platform()}, ValueError, r"robot names must be non-empty text without '/'.*got 'a/b'"),
    ({" ": sim.Platform()}, ValueError, r"robot names must be non-empty text without '/'.*got ' '"),
    ({"blue": "platform"}, TypeError, "robot 'blue' needs a kestrix.sim.Platform, got str"),
    (["blue"], TypeError, "robots must be a kestrix.sim.Arena or a mapping"),
], ids=["empty", "empty-arena", "arena-name-with-slash", "slash", "blank", "not-a-platform", "a-list"])
def test_bad_robots_are_refused_before_anything_is_written(tmp_path: Path, robots, error, message: str) -> None:
    path = tmp_path / "never.mcap"
    with pytest.raises(error, match=message):
        with record(path, robots=robots):
            pass
    assert not path.exists()


def test_a_platform_given_twice_is_refused_and_nothing_stays_attached(tmp_path: Path) -> None:
    platform = sim.Platform("shared")
    path = tmp_path / "twice.mcap"
    with pytest.raises(RuntimeError, match=r"cannot record robot 'second' on platform 'shared'"):
        with record(path, robots={"first": platform, "second": platform}):
            pass
    assert not path.exists()
    # The first robot's tap was let go: the platform records again.
    with record(path, robots={"again": platform}):
        with platform.active():
            hal.read_analog(1)
    assert len(read_recording(path).events) == 1
