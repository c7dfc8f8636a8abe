"""Recordings of several robots: what they hold, their files and channels, their pictures, the CLI.

The run: a short match of three robots on an empty table, a robot program with its localization,
a patrol and a chaser that runs into the patrol (and into the program's robot on its way)."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from dataclasses import replace
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from kestrix import hal, scenes, sim
from kestrix.testing import ArenaRunner, Chase, Patrol, add_arena_robot, arena_localization
from kestrix.viz import ArenaRecorder, ArenaRecording, RecordingError, SensorSpec, load, plot_run, save
from kestrix.viz.arena_mcap import robot_colour
from kestrix.viz.arena_pictures import TOUCH_FACE, ArenaFrameRenderer
from kestrix.viz.mcap_file import CHANNELS
from kestrix.viz.recording import Recording
from mcap_reading import read_channels

SINGLE_ROBOT_JSON = {"/map", "/robot", "/tf", "/pose/estimate", "/path/truth", "/path/estimate", "/particles",
                     "/kestrix/step", "/kestrix/particles", "/kestrix/observation"}  # the channels of one robot's file
ENCODINGS = [(".mcap", "json"), (".mcap", "protobuf"), (".npz", "json")]

NAMES = ("wanderer", "patrol", "chaser")
FRONT = SensorSpec(2, 1, 9.0, 0.0, 0.0, 40.0, name="front")


class Wanderer:
    """Straight on, turning on the spot while its range sensor sees something close."""

    def __init__(self) -> None:
        self.left, self.right = hal.Motor(0), hal.Motor(1)

    def step(self) -> None:
        turn = hal.read_analog(2) >= 341
        self.left.set_speed(30)
        self.right.set_speed(-30 if turn else 30)


def match_arena() -> sim.Arena:
    arena = sim.Arena(sim.WorldMap.load(scenes.path("empty_table")))
    for name, start in zip(NAMES, ((30.0, 40.0, 0.0), (40.0, 75.0, 0.0), (100.0, 20.0, 1.5))):
        add_arena_robot(arena, name, start=start)
    arena.attach_distance_sensor("wanderer", FRONT.port, FRONT.forward_cm, FRONT.strafe_cm, FRONT.mount_angle_rad,
                                 FRONT.max_range_cm, FRONT.name)
    return arena


def record_match(seconds: float = 3.0, particles_every: int = 25) -> tuple[ArenaRecording, object, sim.Arena]:
    """The match's recording, the runner's ``ArenaRun`` and the arena after the run."""
    arena = match_arena()
    service = arena_localization(arena, "wanderer")
    sensors = {"wanderer": [*ArenaRecorder.config_sensors(arena, "wanderer"), FRONT]}
    recorder = ArenaRecorder(arena, sensors=sensors, localization={"wanderer": service},
                             particles_every=particles_every, meta={"seed": "0", "table": "empty_table"})
    drivers = {"wanderer": Wanderer(), "patrol": Patrol((40, 75), (160, 75), speed_cm_s=50.0, wait_s=0.3),
               "chaser": Chase("patrol", speed_cm_s=60.0, stop_distance_cm=5.0)}
    run = ArenaRunner(arena).run(drivers, seconds, localization={"wanderer": service}, callbacks=[recorder])
    return recorder.recording(run), run, arena


@pytest.fixture(scope="module")
def match():
    recording, run, arena = record_match(3.0)
    return recording, run, arena


def test_recording_holds_every_robot_of_the_run(match):
    recording, run, arena = match
    assert recording.names == NAMES and run.steps + 1 == recording.steps
    for i, name in enumerate(NAMES):
        robot = recording.robot(name)
        assert robot is recording.robot(i)
        assert np.array_equal(robot.true_pose, run.true_pose[:, i]) and np.array_equal(robot.time_s, run.time_s)
        assert np.array_equal(robot.estimate, run.estimate[:, i], equal_nan=True)
        assert np.array_equal(robot.wall_contact, run.wall_contact[:, i])
        # the I/O tape's last row is what the robot's platform reports after the run
        assert tuple(robot.motor_percent[-1].tolist()) == arena.platform(name).motor_commands()
        assert robot.footprint.tolist() == [arena.robot_config(i).width_cm, arena.robot_config(i).length_cm,
                                            arena.robot_config(i).rotation_center_forward_cm,
                                            arena.robot_config(i).rotation_center_strafe_cm]
    assert np.array_equal(recording.robot_contact, run.robot_contact)
    wanderer = recording.robot("wanderer")
    assert wanderer.sensor_name.tolist() == ["front"] and wanderer.sensor_reading[-1, 0] == arena.read_analog("wanderer", 2)
    assert len(set(wanderer.sensor_reading[:, 0].tolist())) > 1  # the range sensor saw the others come and go
    assert wanderer.has_estimate and len(wanderer.particle_step) == run.steps // 25
    assert not recording.robot("patrol").has_estimate and len(recording.robot("patrol").particles) == 0
    assert recording.meta == {"seed": "0", "table": "empty_table"}


def test_contact_events_name_the_robots_and_their_times(match):
    recording, run, _ = match
    events = recording.contact_events()
    expected = [(e.start_s, e.end_s, e.robot, e.other) for e in run.contact_events()]
    assert [(e.start_s, e.end_s, e.robot, e.other) for e in events] == expected
    assert {(e.robot, e.other) for e in events} == {("wanderer", "chaser"), ("patrol", "chaser")}
    first = events[0]
    row = recording.step_at(first.start_s)
    a, b = recording.robot(first.robot).true_pose[row, :2], recording.robot(first.other).true_pose[row, :2]
    assert first.where_cm == pytest.approx(tuple((a + b) / 2))
    assert "'wanderer' and 'chaser' touched from 0.87 s" in str(first)


@pytest.mark.parametrize("suffix, encoding", ENCODINGS)
def test_round_trip_is_bit_exact(match, tmp_path, suffix, encoding):
    recording = match[0]
    again = load(save(recording, tmp_path / f"match{suffix}", encoding=encoding))
    assert isinstance(again, ArenaRecording) and again.names == recording.names
    assert again.same_as(recording) and again.meta == recording.meta
    for mine, theirs in zip(recording.robots, again.robots):
        for name, array in mine.arrays().items():
            assert theirs.arrays()[name].dtype == array.dtype, name
            assert array.tobytes() == theirs.arrays()[name].tobytes(), name


def changed_pose(recording: ArenaRecording) -> ArenaRecording:
    robot = Recording(**recording.robots[2].arrays())
    robot.true_pose = robot.true_pose.copy()
    robot.true_pose[5, 0] = np.nextafter(robot.true_pose[5, 0], np.inf)
    return replace(recording, robots=(*recording.robots[:2], robot))


def changed_contact(recording: ArenaRecording) -> ArenaRecording:
    contact = recording.robot_contact.copy()
    contact[1, 0] = 1
    return replace(recording, robot_contact=contact)


@pytest.mark.parametrize("change", [changed_pose, changed_contact])
def test_same_as_sees_one_changed_value(match, change):
    assert not change(match[0]).same_as(match[0])


@pytest.mark.parametrize("encoding", ["json", "protobuf"])
def test_each_robot_has_the_single_robot_channels_under_its_name(match, tmp_path, encoding):
    recording = match[0]
    channels, messages = read_channels(save(recording, tmp_path / "match.mcap", encoding=encoding))
    single = set(read_channels(save(recording.robot(0), tmp_path / "one.mcap", encoding=encoding))[0])
    assert {"/map", "/arena/contacts"} <= set(channels)
    for name in NAMES:
        own = {topic.removeprefix(f"/robots/{name}") for topic in channels if topic.startswith(f"/robots/{name}/")}
        assert own <= single and {"/tf", "/robot", "/kestrix/step", "/path/truth"} <= own, name
        assert len(messages[f"/robots/{name}/kestrix/step"]) == recording.steps
    wanderer = {topic.removeprefix("/robots/wanderer") for topic in channels if topic.startswith("/robots/wanderer/")}
    assert wanderer == single - {"/map"}  # the robot with a localization has every channel a single robot has
    assert set(channels) - {"/map", "/arena/contacts"} == {t for t in channels if t.startswith("/robots/")}
    assert len(messages["/map"]) == 1


def test_a_single_robot_file_keeps_its_channels(recorded, tmp_path):
    channels, messages = read_channels(save(recorded, tmp_path / "run.mcap"))
    assert set(channels) == SINGLE_ROBOT_JSON and {t: s.name for t, (s, _) in channels.items()} == CHANNELS
    assert {json.loads(m.data)["child_frame_id"] for m in messages["/tf"]} == {"base_link"}


def test_robots_have_their_frames_colours_and_names_in_the_scene(match, tmp_path):
    channels, messages = read_channels(save(match[0], tmp_path / "match.mcap"))
    colours = set()
    for name in NAMES:
        assert {json.loads(m.data)["child_frame_id"] for m in messages[f"/robots/{name}/tf"]} == {f"{name}/base_link"}
        scene = json.loads(messages[f"/robots/{name}/robot"][0].data)["entities"][0]
        colours.add(tuple(scene["lines"][0]["color"].values()))
        assert [text["text"] for text in scene["texts"]] == [name]
    assert len(colours) == len(NAMES)


def test_contacts_channel_has_the_robots_and_times_with_an_explicit_schema(match, tmp_path):
    recording = match[0]
    channels, messages = read_channels(save(recording, tmp_path / "match.mcap", encoding="protobuf"))
    schema, channel = channels["/arena/contacts"]
    declared = json.loads(schema.data)
    assert schema.name == "kestrix.RobotContact" and channel.message_encoding == "json"
    assert set(declared["required"]) == {"time_s", "step", "robot", "other", "x_m", "y_m"}
    assert "metres" in declared["properties"]["x_m"]["description"]
    found = [json.loads(m.data) | {"log_time": m.log_time} for m in messages["/arena/contacts"]]
    rows, robots = np.nonzero(recording.robot_contact != -1)
    assert sorted((m["step"], m["robot"], m["other"]) for m in found) == sorted(
        (int(row), NAMES[i], NAMES[recording.robot_contact[row, i]]) for row, i in zip(rows, robots))
    for message in found:
        assert message["log_time"] == round(recording.time_s[message["step"]] * 1e9)
        assert message["time_s"] == recording.time_s[message["step"]]


def with_names(recording, names):
    return replace(recording, names=names)


def with_times(recording, _):
    robot = Recording(**recording.robots[1].arrays())
    robot.time_s = robot.time_s + 0.5
    return replace(recording, robots=(recording.robots[0], robot, recording.robots[2]))


def with_contact(recording, value):
    contact = recording.robot_contact.copy()
    contact[3, 1] = value
    return replace(recording, robot_contact=contact)


@pytest.mark.parametrize("damage, value, words", [
    (with_names, ("wanderer", "patrol", "wanderer"), "names repeat"),
    (with_names, ("wanderer", "pat/rol", "chaser"), "'pat/rol'"),
    (with_names, ("wanderer", "patrol"), "2 names for 3 robots"),
    (with_times, None, "other times"),
    (with_contact, 1, "touching itself"),
    (with_contact, 7, "does not have"),
])
def test_an_inconsistent_recording_is_refused_naming_the_fault(match, tmp_path, damage, value, words):
    damaged = damage(match[0], value)
    with pytest.raises(RecordingError, match=words):
        damaged.validate("match.npz")
    with pytest.raises(RecordingError, match=words):
        save(damaged, tmp_path / "match.mcap")
    assert not (tmp_path / "match.mcap").exists()


def test_a_damaged_arena_npz_is_refused_naming_the_file(match, tmp_path):
    path = save(match[0], tmp_path / "match.npz")
    with np.load(path) as data:
        arrays = {name: data[name] for name in data.files if name != "arena_robot_contact"}
    np.savez(tmp_path / "cut.npz", **arrays)
    with pytest.raises(RecordingError, match=r"cut\.npz.*arena_robot_contact"):
        load(tmp_path / "cut.npz")


def test_recorder_refuses_a_run_its_tapes_did_not_see(tmp_path):
    arena = match_arena()
    recorder = ArenaRecorder(arena)
    arena.tick(0.01)  # a tick outside the run
    run = ArenaRunner(arena).run({}, 0.05)
    with pytest.raises(ValueError, match="ticked 6 times while the run has 5 steps"):
        recorder.recording(run)
    with pytest.raises(ValueError, match="'nobody'"):
        ArenaRecorder(arena, sensors={"nobody": []})
    with pytest.raises(TypeError, match="kestrix.sim.Arena"):
        ArenaRecorder(sim.WorldMap(100.0, 100.0, []))


def test_picture_has_one_legend_entry_and_one_readable_name_per_robot(match, tmp_path):
    recording = match[0]
    axes = plot_run(recording, png=tmp_path / "match.png")
    legend = [text.get_text() for legend in axes.figure.legends for text in legend.get_texts()]
    assert [entry for entry in legend if entry in NAMES] == list(NAMES)
    assert "robots touched (time)" in legend
    names = [text for text in axes.texts if text.get_text() in NAMES]
    assert sorted(text.get_text() for text in names) == sorted(NAMES)
    renderer = axes.figure.canvas.get_renderer()
    boxes = [text.get_window_extent(renderer) for text in names]
    assert not any(a.overlaps(b) for k, a in enumerate(boxes) for b in boxes[k + 1:])
    stars = [line for line in axes.lines if line.get_marker() == "*"]
    assert len(stars) == len(recording.contact_events())
    assert (tmp_path / "match.png").stat().st_size > 20_000


def test_animation_marks_a_contact_once_it_happened(match):
    recording = match[0]
    renderer = ArenaFrameRenderer(recording, width_px=480)
    first = recording.contact_events()[0].start_s
    star = tuple(int(TOUCH_FACE[k:k + 2], 16) for k in (1, 3, 5))
    before, after = (np.asarray(renderer.frame(t)) for t in (first - 0.05, first + 0.05))
    star_pixels = [int((frame == star).all(axis=-1).sum()) for frame in (before, after)]  # the legend has one too
    assert star_pixels[1] > star_pixels[0] + 20
    colours = {tuple(round(255 * c) for c in robot_colour(i)[:3]) for i in range(len(NAMES))}
    assert all((after == colour).all(axis=-1).any() for colour in colours)


def run_cli(*args, timeout=240):
    env = dict(os.environ, MPLBACKEND="Agg")
    return subprocess.run([sys.executable, "-m", "kestrix.viz", *map(str, args)], capture_output=True, text=True,
                          timeout=timeout, env=env)


def test_cli_draws_and_exports_a_recording_of_several_robots(match, tmp_path):
    path = save(match[0], tmp_path / "match.mcap", encoding="protobuf")
    done = run_cli(path, "--png", tmp_path / "out.png", "--gif", tmp_path / "out.gif", "--fps", "4", "--width", "320",
                   "--npz", tmp_path / "out.npz")
    assert done.returncode == 0, done.stderr
    with Image.open(tmp_path / "out.gif") as gif:
        assert gif.n_frames == 13  # t = 0, 0.25, ..., 3.0 s
    assert load(tmp_path / "out.npz").same_as(match[0])
    with Image.open(tmp_path / "out.png") as png:
        assert png.size[0] > 600
    refused = run_cli(path, "--csv", tmp_path / "out.csv")
    assert refused.returncode == 1 and "a CSV table holds one robot" in refused.stderr
    assert "Traceback" not in refused.stderr and not Path(tmp_path / "out.csv").exists()


def test_sdk_file_scenes_decode_with_foxglove_definitions_and_name_each_robot(match, tmp_path):
    from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

    foxglove_messages = pytest.importorskip("foxglove.messages")
    files = descriptor_pb2.FileDescriptorSet.FromString(foxglove_messages.SceneUpdate.get_schema().data)
    pool = descriptor_pool.DescriptorPool()
    for file in files.file:
        pool.Add(file)
    scene_update = message_factory.GetMessageClass(pool.FindMessageTypeByName("foxglove.SceneUpdate"))
    channels, messages = read_channels(save(match[0], tmp_path / "match.mcap", encoding="protobuf"))
    for name in NAMES:
        schema, channel = channels[f"/robots/{name}/robot"]
        assert (schema.name, channel.message_encoding) == ("foxglove.SceneUpdate", "protobuf")
        scenes_of_robot = [scene_update.FromString(m.data) for m in messages[f"/robots/{name}/robot"]]
        assert len(scenes_of_robot) == match[0].steps
        assert {text.text for scene in scenes_of_robot for text in scene.entities[0].texts} == {name}
    import jsonschema

    from kestrix.viz.arena_mcap import CONTACT_SCHEMA

    validator = jsonschema.Draft202012Validator(CONTACT_SCHEMA)
    for message in messages["/arena/contacts"]:
        validator.validate(json.loads(message.data))


@pytest.mark.parametrize("encoding", ["json", "protobuf"])
def test_an_arena_of_one_robot_is_written_on_the_single_robot_channels(match, tmp_path, encoding):
    robot = match[0].robot("wanderer")
    lone = ArenaRecording(("wanderer",), (robot,), np.full((robot.steps, 1), -1, dtype=np.int32), {"seed": "3"})
    channels, messages = read_channels(save(lone, tmp_path / "lone.mcap", encoding=encoding))
    single, _ = read_channels(save(robot, tmp_path / "single.mcap", encoding=encoding))
    assert {t: (s.name, s.encoding, c.message_encoding) for t, (s, c) in channels.items()} == \
        {t: (s.name, s.encoding, c.message_encoding) for t, (s, c) in single.items()}
    assert len(messages["/kestrix/step"]) == robot.steps
    again = load(tmp_path / "lone.mcap")
    assert isinstance(again, ArenaRecording) and again.same_as(lone) and again.meta == {"seed": "3"}


class Boom(RuntimeError):
    pass


def wanderer_crashing_at(step: int):
    """The wanderer program, raising on its ``step``-th call (step ``step`` of the run)."""
    wanderer, calls = Wanderer(), [0]

    def program() -> None:
        calls[0] += 1
        if calls[0] == step:
            raise Boom(f"program gave up on call {step}")
        wanderer.step()

    return program


def callback_crashing_at(step: int):
    def callback(at: int, time_s: float) -> None:
        if at == step:
            raise Boom(f"callback gave up at step {step}")

    return callback


def match_drivers(program) -> dict:
    return {"wanderer": program, "patrol": Patrol((40, 75), (160, 75), speed_cm_s=50.0, wait_s=0.3),
            "chaser": Chase("patrol", speed_cm_s=60.0, stop_distance_cm=5.0)}


@pytest.mark.parametrize("where", ["robot program", "callback"])  # before step 120's tick, or after it
@pytest.mark.parametrize("suffix", [".npz", ".mcap"])
def test_a_failed_arena_run_is_saved_up_to_the_failure(tmp_path, where, suffix):
    program = wanderer_crashing_at(120) if where == "robot program" else Wanderer()
    callbacks = [callback_crashing_at(120)] if where == "callback" else []
    path = tmp_path / f"failed{suffix}"
    arena = match_arena()
    with pytest.raises(Boom) as caught:
        with ArenaRecorder(arena, path=path) as recorder:
            ArenaRunner(arena).run(match_drivers(program), 3.0, callbacks=[recorder, *callbacks])
    error = caught.value
    notes = "\n".join(error.__notes__)
    assert f"in the {where}" in notes and f"the 119 steps recorded before this were saved to {path}" in notes
    partial = error.partial_run
    assert partial.steps == 119 and partial.names == NAMES

    saved = load(path)
    assert not saved.complete and saved.meta["error"].startswith("Boom: ")
    # The same match run for just those steps gives the same rows, motor commands and readings.
    arena = match_arena()
    recorder = ArenaRecorder(arena)
    whole = ArenaRunner(arena).run(match_drivers(Wanderer()), 1.19, callbacks=[recorder])
    expected = recorder.recording(whole)
    assert whole.steps == 119
    assert all(mine.same_as(theirs) for mine, theirs in zip(saved.robots, expected.robots))
    assert np.array_equal(saved.robot_contact, expected.robot_contact)
    assert np.array_equal(partial.true_pose, whole.true_pose)
    assert np.abs(saved.robot("patrol").motor_percent).max() > 0, "the opponent's commands are on its tape"


def test_a_failure_outside_a_run_has_nothing_to_save(tmp_path):
    arena = match_arena()
    path = tmp_path / "never.npz"
    with pytest.raises(Boom) as caught:
        with ArenaRecorder(arena, path=path):
            raise Boom("before the run")
    assert not hasattr(caught.value, "partial_run") and not path.exists()
    assert "nothing was saved" in "\n".join(caught.value.__notes__)
