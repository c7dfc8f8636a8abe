"""The shipped Foxglove layout is the one the code builds, and it names only channels and fields that exist."""

from __future__ import annotations

import json
import re
import sys
from pathlib import Path

import pytest

from kestrix.viz.channels import FOXGLOVE_TOPICS, SCHEMAS, STEP_TOPIC

layout = pytest.importorskip("kestrix.viz.layout")
SHIPPED = Path(__file__).resolve().parents[2] / "docs" / "foxglove" / "kestrix_layout.json"


def panels(node):
    if node.get("type") == "panel":
        yield node
    for item in node.get("items", []):
        yield from panels(item["content"])


def test_the_shipped_layout_is_the_built_one():
    assert SHIPPED.read_text() == layout.layout_json()


def test_the_layout_shows_the_scene_and_plots_fields_that_exist(tmp_path):
    written = layout.write_layout(tmp_path / "layout.json", ["left", "front"])
    found = list(panels(json.loads(written.read_text())["content"]))
    (scene,) = [p for p in found if p["panelType"] == "ThreeDee"]
    assert {"/map", "/robot", "/path/truth", "/path/estimate", "/particles"} <= set(scene["config"]["topics"])
    assert set(scene["config"]["topics"]) <= set(FOXGLOVE_TOPICS)
    plotted = [series["value"] for p in found if p["panelType"] == "Plot" for series in p["config"]["paths"]]
    assert f"{STEP_TOPIC}.sensors.left" in plotted and f"{STEP_TOPIC}.sensors.front" in plotted
    assert f"{STEP_TOPIC}.estimate_error_m" in plotted
    fields = SCHEMAS["kestrix.Step"]["properties"]
    for value in plotted:
        top = re.match(rf"{re.escape(STEP_TOPIC)}\.(\w+)", value).group(1)
        assert top in fields, value


# --- the layout for several robots on one table --------------------------------------------------------

sys.path.insert(0, str(Path(__file__).parent))  # the session and layout helpers beside this file
from layout_topics import layout_topics, plotted_fields  # noqa: E402

SHIPPED_ARENA = SHIPPED.parent / "kestrix_arena_layout.json"
EXAMPLE_ROBOTS = {"follower": ["left", "right"], "crosser": []}  # examples/crossing, as recorded by default


def test_the_shipped_arena_layout_is_the_one_built_for_the_example():
    assert SHIPPED_ARENA.read_text() == layout.arena_layout_json(EXAMPLE_ROBOTS)


def test_the_example_arena_sensors_are_what_the_shipped_layout_plots():
    from arena_live_session import crossing_arena

    assert layout.arena_sensors(crossing_arena()) == EXAMPLE_ROBOTS


def test_every_topic_of_the_arena_layout_is_a_channel_of_a_two_robot_recording(tmp_path):
    from arena_live_session import crossing_arena, recorded_channels

    pytest.importorskip("mcap.reader")
    written = set(recorded_channels(tmp_path / "match.mcap"))
    built = json.loads(layout.arena_layout_json(layout.arena_sensors(crossing_arena())))
    assert layout_topics(built) <= written, sorted(layout_topics(built) - written)
    assert {f"/robots/{name}/{kind}" for name in EXAMPLE_ROBOTS for kind in ("robot", "path/truth")} <= layout_topics(built)
    fields = SCHEMAS["kestrix.Step"]["properties"]
    assert all(topic.endswith(STEP_TOPIC) and path[0] in fields for topic, path in plotted_fields(built))


def test_each_robot_has_its_colour_and_its_own_plot():
    from kestrix.viz.arena_mcap import robot_colour

    built = json.loads(layout.arena_layout_json({"a": ["left"], "b": []}))
    scene = next(p for p in panels(built["content"]) if p["panelType"] == "ThreeDee")["config"]["topics"]
    for i, name in enumerate("ab"):
        expected = "#" + "".join(f"{round(c * 255):02x}" for c in robot_colour(i)[:3])
        assert scene[f"/robots/{name}/path/truth"]["gradient"] == [expected, expected]
    plots = [p for p in panels(built["content"]) if p["panelType"] == "Plot"]
    assert [{s["value"].split(".")[0] for s in p["config"]["paths"]} for p in plots] == [
        {"/robots/a/kestrix/step"}, {"/robots/b/kestrix/step"}]
    assert "/robots/a/kestrix/step.sensors.left" in [s["value"] for s in plots[0]["config"]["paths"]]


@pytest.mark.parametrize("arguments, words", [
    (["--arena", "out.json"], "usage"),
    (["--arena", "out.json", "a", "a:left"], "bad robot 'a:left'"),
    (["--arena", "out.json", "a/b"], "bad robot 'a/b'"),
])
def test_the_command_line_refuses_bad_robots(tmp_path, arguments, words):
    with pytest.raises(SystemExit, match=words):
        layout.main([str(tmp_path / a) if a == "out.json" else a for a in arguments])
    assert not (tmp_path / "out.json").exists()


def test_the_command_line_writes_the_example_arena_layout(tmp_path):
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-m", "kestrix.viz.layout", "--arena", str(tmp_path / "arena.json"),
                           "follower:left,right", "crosser"], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "arena.json").read_text() == SHIPPED_ARENA.read_text()
