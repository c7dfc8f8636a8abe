"""The live server streaming an arena: every robot on the channels of an arena recording, each in its
colour with its name, and the robot-robot contacts (the session runs in a subprocess)."""

from __future__ import annotations

import base64
import json
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from kestrix import sim
from kestrix.viz.arena_mcap import robot_colour

sys.path.insert(0, str(Path(__file__).parent))  # the session and layout helpers beside this file
from layout_topics import layout_topics, plotted_fields  # noqa: E402
from test_live import decoder  # noqa: E402

pytest.importorskip("websockets")
pytest.importorskip("foxglove.messages")
pytest.importorskip("mcap.reader")

HERE = Path(__file__).parent
DT_S = 0.01


@pytest.fixture(scope="module")
def watched():
    done = subprocess.run([sys.executable, str(HERE / "arena_live_session.py"), "watch"], capture_output=True, text=True,
                          timeout=240, cwd=HERE)
    assert done.returncode == 0, done.stderr[-3000:]
    seen = json.loads(done.stdout.strip().splitlines()[-1])
    channels = {c["topic"]: c for c in seen["channels"]}
    seen["by_topic"] = by_topic = {}
    for topic, log_time, payload in seen["received"]:
        by_topic.setdefault(topic, []).append((log_time, decoder(channels[topic])(base64.b64decode(payload))))
    seen["channels"] = channels
    return seen


@pytest.fixture(scope="module")
def recorded_channels(tmp_path_factory):
    from arena_live_session import recorded_channels

    return recorded_channels(tmp_path_factory.mktemp("arena") / "match.mcap")


def test_the_viewer_is_offered_the_channels_of_an_arena_recording(watched, recorded_channels):
    offered = {topic: c["schemaName"] for topic, c in watched["channels"].items()}
    assert offered == recorded_channels
    assert {"/map", "/arena/contacts", "/robots/follower/tf", "/robots/crosser/kestrix/step"} <= set(offered)


def test_each_robot_streams_its_own_true_pose_frame_colour_and_name(watched):
    truth = np.array(watched["true_pose"])  # (rows, robots, 3) cm, cm, rad
    for i, name in enumerate(watched["names"]):
        steps = watched["by_topic"][f"/robots/{name}/kestrix/step"]
        assert len(steps) >= 100, name
        for log_time, message in steps:
            row = round(log_time / 1e9 / DT_S)
            assert 1 <= row <= watched["steps"]
            pose = message["true_pose"]
            assert (pose["x_m"], pose["y_m"], pose["heading_rad"]) == pytest.approx(
                (truth[row, i, 0] / 100, truth[row, i, 1] / 100, truth[row, i, 2]), abs=1e-9), (name, row)
        for log_time, transform in watched["by_topic"][f"/robots/{name}/tf"]:
            assert transform.child_frame_id == f"{name}/base_link"
        scenes = watched["by_topic"][f"/robots/{name}/robot"]
        (label,) = scenes[0][1].entities[0].texts
        colour = label.color
        assert label.text == name
        assert (colour.r, colour.g, colour.b, colour.a) == pytest.approx(robot_colour(i))
    assert "/robots/follower/pose/estimate" in watched["by_topic"] and "/robots/follower/particles" in watched["by_topic"]
    assert "/robots/crosser/pose/estimate" not in watched["by_topic"]  # it has no localization service


def test_only_the_robot_with_imperfect_odometry_streams_what_it_measured(watched):
    assert "/robots/follower/kestrix/odometry" not in watched["channels"]
    truth = np.array(watched["true_pose"])[:, 1]
    measured = watched["by_topic"]["/robots/crosser/kestrix/odometry"]
    assert len(measured) >= 100
    drifted = 0
    for log_time, message in measured:
        row = round(log_time / 1e9 / DT_S)
        assert message["true_pose"]["x_m"] == pytest.approx(truth[row, 0] / 100, abs=1e-9)
        drifted += message["measured_pose"]["y_m"] != pytest.approx(message["true_pose"]["y_m"], abs=1e-6)
    assert drifted > 0  # a 5 % scale error shows once the crosser drives


def test_contacts_arrive_on_the_steps_the_run_has_them(watched):
    contacts = watched["by_topic"].get("/arena/contacts", [])
    assert contacts, "the blind follower runs into the crosser: some contact must be streamed"
    contact_rows = set(watched["contact_rows"])
    for log_time, message in contacts:
        assert {message["robot"], message["other"]} == {"follower", "crosser"}
        assert message["step"] in contact_rows
        assert round(message["time_s"] * 1e9) == log_time == round(message["step"] * DT_S * 1e9)
    assert watched["steps"] == 600 and watched["streamed"] > 0


def test_the_arena_layout_names_only_what_the_server_streams(watched):
    from arena_live_session import crossing_arena

    layout = pytest.importorskip("kestrix.viz.layout")
    built = json.loads(layout.arena_layout_json(layout.arena_sensors(crossing_arena())))
    topics, fields = layout_topics(built), plotted_fields(built)
    assert topics <= set(watched["channels"])
    assert {"/robots/follower/robot", "/robots/crosser/robot", "/arena/contacts"} <= topics
    for topic, path in fields:
        message = watched["by_topic"][topic][-1][1]
        for key in path:
            message = message[key]
        assert isinstance(message, int), (topic, path)


def test_serve_given_an_arena_refuses_a_single_robot_argument():
    from kestrix.viz import serve

    arena = sim.Arena(sim.WorldMap(100.0, 100.0, []))
    with pytest.raises(TypeError, match="takes the robots from the arena"):
        serve(arena, sim.RobotConfig(), port=0)


@pytest.mark.parametrize("arguments, error, words", [
    ({"arena": "table"}, TypeError, "needs a kestrix.sim.Arena, got str"),
    ({"sensors": {"ghost": []}}, ValueError, "robots the arena does not have: 'ghost'"),
    ({"speedup": 0}, ValueError, "speedup must be a positive"),
])
def test_bad_arena_server_arguments_are_refused_before_anything_is_served(arguments, error, words):
    from kestrix.testing import add_arena_robot
    from kestrix.viz import ArenaLiveServer

    arena = sim.Arena(sim.WorldMap(100.0, 100.0, []))
    add_arena_robot(arena, "only", start=(50.0, 50.0, 0.0))
    options = {"arena": arena, "port": 0, **arguments}
    with pytest.raises(error, match=words):
        ArenaLiveServer(options.pop("arena"), **options)
