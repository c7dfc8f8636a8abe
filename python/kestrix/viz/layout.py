"""The Foxglove layout for a kestrix run: the table in 3D beside plots of sensors and estimate error.

Built with foxglove-sdk's layout classes, on the channels of ``channels`` (live or recorded with
``encoding="protobuf"``). ``python -m kestrix.viz.layout kestrix_layout.json [SENSOR ...]`` writes it
(``docs/foxglove/kestrix_layout.json`` is the one for the demo robot); in
Foxglove, open the layout menu, choose "Import from file..." and pick that file.
"""

from __future__ import annotations

import json
import os
from pathlib import Path
from typing import Any, Sequence

from kestrix.viz._deps import require
from kestrix.viz.channels import STEP_TOPIC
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


def _plot(fl: Any, title: str, series: list[tuple[str, str]]) -> Any:
    return fl.PlotPanel(title=title, config=fl.PlotConfig(paths=[
        fl.PlotSeries(value=path, label=label, enabled=True, timestamp_method="receiveTime") for path, label in series]))


def layout_json(sensor_names: Sequence[str] = DEFAULT_SENSORS) -> str:
    """The layout as indented JSON text (one key order, so a shipped file can be compared)."""
    return json.dumps(json.loads(layout(sensor_names).to_json()), indent=2) + "\n"


def write_layout(path: str | os.PathLike[str], sensor_names: Sequence[str] = DEFAULT_SENSORS) -> Path:
    """Writes the layout as JSON, ready for Foxglove's "Import from file..."."""
    with atomic_output(path, text=True) as stream:
        stream.write(layout_json(sensor_names))
    return Path(path)


if __name__ == "__main__":
    import sys

    print(f"layout: {write_layout(sys.argv[1] if len(sys.argv) > 1 else 'kestrix_layout.json', sys.argv[2:] or DEFAULT_SENSORS)}")
