"""The Foxglove layout for a kestrix run: the table in 3D beside plots of sensors and estimate error.

Built with foxglove-sdk's layout classes, on the channels of ``channels`` (live or recorded with
``encoding="protobuf"``). ``python -m kestrix.viz.layout kestrix_layout.json [SENSOR ...]`` writes it
(``docs/foxglove/kestrix_layout.json`` is the one for the demo robot); in
Foxglove, open the layout menu, choose "Import from file..." and pick that file.

For several robots on one table (an arena, live or recorded), :func:`arena_layout` shows every
robot's channels under ``/robots/<name>`` in one 3D panel, each in its colour, and plots per robot:
``python -m kestrix.viz.layout --arena kestrix_arena_layout.json ROBOT[:SENSOR,...] ...``
(``docs/foxglove/kestrix_arena_layout.json`` is the one for ``examples/crossing``).
"""

from __future__ import annotations

import json
import os
from pathlib import Path
from typing import Any, Mapping, Sequence

import numpy as np

from kestrix.viz._deps import require
from kestrix.viz.channels import CONTACT_TOPIC, STEP_TOPIC, sensor_keys, topic
from kestrix.viz.paths import atomic_output

SCENE_TOPICS = ("/map", "/robot", "/path/truth", "/path/estimate", "/particles", "/pose/estimate", "/tf")
DEFAULT_SENSORS = ("left", "right")  # the demo robot's two line sensors


def layout(sensor_names: Sequence[str] = DEFAULT_SENSORS) -> Any:
    """The layout: a 3D panel (table, robot, paths, particles) seen from above, and three plots over
    simulated time: sensor readings, estimate error (m), and the motor commands (percent)."""
    fl = require("foxglove.layouts", "Writing a Foxglove layout", "foxglove-sdk")
    visible = {topic: fl.BaseRendererSceneUpdateTopicSettings(visible=True) for topic in ("/map", "/robot")}
    visible.update({"/path/truth": fl.BaseRendererPosesTopicSettings(visible=True, type="line", line_width=0.01,
                                                                      gradient=("#2ca02c", "#2ca02c")),
                    "/path/estimate": fl.BaseRendererPosesTopicSettings(visible=True, type="line", line_width=0.006,
                                                                         gradient=("#d62728", "#d62728")),
                    "/particles": fl.BaseRendererPosesTopicSettings(visible=True, type="arrow",
                                                                     arrow_scale=(0.03, 0.006, 0.006),
                                                                     gradient=("#9467bd", "#9467bd")),
                    "/pose/estimate": fl.BaseRendererPoseTopicSettings(visible=True, type="arrow",
                                                                        arrow_scale=(0.08, 0.015, 0.015), color="#d62728")})
    scene = fl.ThreeDeePanel(title="table (true robot blue, estimate red, particles purple)", config=fl.ThreeDeeConfig(
        follow_tf="map", topics=visible,
        camera_state=fl.ThreeDeeCameraState(perspective=False, distance=3.0, phi=0.0, target_offset=(1.0, 0.5, 0.0))))
    sensors = _plot(fl, "sensor readings (0 to 1023)",
                    [(f"{STEP_TOPIC}.sensors.{name}", name) for name in sensor_names])
    error = _plot(fl, "estimate error (m)", [(f"{STEP_TOPIC}.estimate_error_m", "distance, estimate to truth")])
    motors = _plot(fl, "motor commands (%)", [(f"{STEP_TOPIC}.motor_percent[0]", "motor 0"),
                                              (f"{STEP_TOPIC}.motor_percent[1]", "motor 1")])
    plots = fl.SplitContainer(direction="column", items=[fl.SplitItem(content=panel) for panel in (sensors, error, motors)])
    return fl.Layout(content=fl.SplitContainer(direction="row", items=[
        fl.SplitItem(proportion=3, content=scene), fl.SplitItem(proportion=2, content=plots)]))


def arena_layout(robots: Mapping[str, Sequence[str]]) -> Any:
    """The layout for the robots of an arena (robot name -> the names of its recorded sensors, as
    :func:`arena_sensors` reads them): one 3D panel with the table and every robot (its footprint
    and name, its true path in its colour, its estimate and particles where it has them), the
    robot-robot contacts as they arrive, and per robot a plot of its motor commands and sensor readings."""
    from kestrix.viz.arena_mcap import looks

    fl = require("foxglove.layouts", "Writing a Foxglove layout", "foxglove-sdk")
    if not robots:
        raise ValueError("an arena layout needs at least one robot name")
    names = list(robots)
    visible: dict[str, Any] = {"/map": fl.BaseRendererSceneUpdateTopicSettings(visible=True)}
    for look, name in zip(looks(names), names):
        colour = _hex(look.colour)
        visible.update({
            topic("/robot", look.prefix): fl.BaseRendererSceneUpdateTopicSettings(visible=True),
            topic("/path/truth", look.prefix): fl.BaseRendererPosesTopicSettings(
                visible=True, type="line", line_width=0.01, gradient=(colour, colour)),
            topic("/path/estimate", look.prefix): fl.BaseRendererPosesTopicSettings(
                visible=True, type="line", line_width=0.004, gradient=(colour, colour)),
            topic("/particles", look.prefix): fl.BaseRendererPosesTopicSettings(
                visible=True, type="arrow", arrow_scale=(0.03, 0.006, 0.006), gradient=(colour, colour)),
            topic("/pose/estimate", look.prefix): fl.BaseRendererPoseTopicSettings(
                visible=True, type="arrow", arrow_scale=(0.08, 0.015, 0.015), color=colour)})
    scene = fl.ThreeDeePanel(title="table (each robot in its colour, with its name)", config=fl.ThreeDeeConfig(
        follow_tf="map", topics=visible,
        camera_state=fl.ThreeDeeCameraState(perspective=False, distance=3.0, phi=0.0, target_offset=(1.0, 0.5, 0.0))))
    left = [fl.SplitItem(proportion=3, content=scene)]
    if len(names) > 1:
        left.append(fl.SplitItem(proportion=1, content=fl.RawMessagesPanel(
            title="robot-robot contacts", config=fl.RawMessagesConfig(topic_path=CONTACT_TOPIC))))
    plots = [_plot(fl, f"{name}: motor commands (%) and sensor readings (0 to 1023)",
                   [(f"{topic(STEP_TOPIC, look.prefix)}.motor_percent[{motor}]", f"{name} motor {motor}")
                    for motor in (0, 1)]
                   + [(f"{topic(STEP_TOPIC, look.prefix)}.sensors.{sensor}", f"{name} {sensor}")
                      for sensor in robots[name]])
             for look, name in zip(looks(names), names)]
    return fl.Layout(content=fl.SplitContainer(direction="row", items=[
        fl.SplitItem(proportion=3, content=fl.SplitContainer(direction="column", items=left)),
        fl.SplitItem(proportion=2, content=fl.SplitContainer(direction="column",
                                                             items=[fl.SplitItem(content=p) for p in plots]))]))


def arena_sensors(arena: Any) -> dict[str, list[str]]:
    """Each robot of a ``kestrix.sim.Arena`` with the names its configured sensors have in
    ``/kestrix/step`` (what an ``ArenaRecorder`` or ``ArenaLiveServer`` records by default)."""
    from kestrix.viz.recording import sensors_of

    found = {}
    for i, name in enumerate(arena.robot_names):
        sensors = sensors_of(arena.robot_config(i))
        found[name] = sensor_keys(np.array([s.label for s in sensors], dtype=str),
                                  np.array([s.port for s in sensors], dtype=np.int64))
    return found


def _hex(rgba: tuple[float, float, float, float]) -> str:
    return "#" + "".join(f"{round(channel * 255):02x}" for channel in rgba[:3])


def _plot(fl: Any, title: str, series: list[tuple[str, str]]) -> Any:
    return fl.PlotPanel(title=title, config=fl.PlotConfig(paths=[
        fl.PlotSeries(value=path, label=label, enabled=True, timestamp_method="receiveTime") for path, label in series]))


def layout_json(sensor_names: Sequence[str] = DEFAULT_SENSORS) -> str:
    """The layout as indented JSON text (one key order, so a shipped file can be compared)."""
    return _text(layout(sensor_names))


def arena_layout_json(robots: Mapping[str, Sequence[str]]) -> str:
    """:func:`arena_layout` as indented JSON text."""
    return _text(arena_layout(robots))


def _text(built: Any) -> str:
    return json.dumps(json.loads(built.to_json()), indent=2) + "\n"


def write_layout(path: str | os.PathLike[str], sensor_names: Sequence[str] = DEFAULT_SENSORS) -> Path:
    """Writes the layout as JSON, ready for Foxglove's "Import from file..."."""
    return _write(path, layout_json(sensor_names))


def write_arena_layout(path: str | os.PathLike[str], robots: Mapping[str, Sequence[str]]) -> Path:
    """Writes :func:`arena_layout` as JSON, ready for Foxglove's "Import from file..."."""
    return _write(path, arena_layout_json(robots))


def _write(path: str | os.PathLike[str], text: str) -> Path:
    with atomic_output(path, text=True) as stream:
        stream.write(text)
    return Path(path)


def parse_robots(arguments: Sequence[str]) -> dict[str, list[str]]:
    """``ROBOT[:SENSOR,...]`` arguments as robot name -> sensor names (in order; a name given twice is refused)."""
    robots: dict[str, list[str]] = {}
    for argument in arguments:
        name, _, sensors = argument.partition(":")
        if not name or "/" in name or name in robots:
            raise ValueError(f"bad robot {argument!r}: give ROBOT[:SENSOR,...] with a name that has no '/', "
                             "each robot once")
        robots[name] = [sensor for sensor in sensors.split(",") if sensor]
    return robots


def main(arguments: Sequence[str]) -> str:
    """The command line: ``[--arena] PATH ...``; returns the path written."""
    if arguments[:1] == ["--arena"]:
        if len(arguments) < 3:
            raise SystemExit("usage: python -m kestrix.viz.layout --arena PATH ROBOT[:SENSOR,...] [ROBOT...]")
        try:
            robots = parse_robots(arguments[2:])
        except ValueError as error:
            raise SystemExit(str(error)) from None
        return str(write_arena_layout(arguments[1], robots))
    return str(write_layout(arguments[0] if arguments else "kestrix_layout.json", arguments[1:] or DEFAULT_SENSORS))


if __name__ == "__main__":
    import sys

    print(f"layout: {main(sys.argv[1:])}")
