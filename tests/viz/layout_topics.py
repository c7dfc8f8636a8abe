"""What a Foxglove layout (as JSON) names: its topics and the message fields it plots."""

from __future__ import annotations

import re
from typing import Iterator


def panels(node: dict) -> Iterator[dict]:
    if node.get("type") == "panel":
        yield node
    for item in node.get("items", []):
        yield from panels(item["content"])


def layout_topics(built: dict) -> set[str]:
    """Every topic a layout names: the 3D panel's, the plotted ones and the raw message panels'."""
    found = list(panels(built["content"]))
    topics = {topic for p in found if p["panelType"] == "ThreeDee" for topic in p["config"]["topics"]}
    topics |= {p["config"]["topicPath"] for p in found if p["panelType"] == "RawMessages"}
    return topics | {topic for topic, _ in plotted_fields(built)}


def plotted_fields(built: dict) -> list[tuple[str, tuple[str, ...]]]:
    """(topic, field path) of every plotted series: "/t/kestrix/step.sensors.left" -> ("/t/kestrix/step", ("sensors", "left"))."""
    series = [s["value"] for p in panels(built["content"]) if p["panelType"] == "Plot" for s in p["config"]["paths"]]
    fields = []
    for value in series:
        topic, path = re.fullmatch(r"(/[\w/]+)\.(.+)", value).groups()
        fields.append((topic, tuple(key if not key.isdigit() else int(key) for key in re.findall(r"\w+", path))))
    return fields
