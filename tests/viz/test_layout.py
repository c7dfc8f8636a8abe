"""The shipped Foxglove layout is the one the code builds, and it names only channels and fields that exist."""

from __future__ import annotations

import json
import re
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
