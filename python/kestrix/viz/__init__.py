"""Seeing a run: recordings (MCAP for Foxglove, npz, CSV), plots, GIF/MP4 animations, a live view.

Record a run stepped by hand::

    recorder = viz.Recorder(table, robot, sensors, service, path="run.mcap")
    for step in range(1, steps + 1):
        program.step(); sim.mock.tick(dt); service.tick()
        recorder.sample(step * dt)
    recorder.save()

(``save``/``Recorder`` take ``encoding="protobuf"`` to write Foxglove's messages with foxglove-sdk).
Record every robot of an arena (``kestrix.testing.ArenaRunner``) with :class:`ArenaRecorder`: its
:class:`ArenaRecording` saves, loads and draws like a single robot's recording.

Draw a recording with :func:`plot_run`, animate it with :func:`render_gif` / :func:`render_mp4`, or
from a shell: ``python -m kestrix.viz run.mcap --png run.png --gif run.gif``. Watch a run live in
Foxglove with :func:`serve` (a runner callback streaming the same channels over WebSocket).

Only numpy is needed to record; matplotlib, Pillow, mcap, foxglove-sdk and imageio-ffmpeg come with the
``viz`` extra (``pip install 'kestrix[viz]'``) and are imported when a call needs them.
"""

from __future__ import annotations

import importlib
from typing import Any

from kestrix.viz._deps import MissingExtraError
from kestrix.viz.arena import ArenaRecorder, ArenaRecording, RobotContact
from kestrix.viz.files import load, save
from kestrix.viz.paths import check_output_path
from kestrix.viz.recorder import Recorder
from kestrix.viz.recording import DISTANCE_SENSOR, LINE_SENSOR, Footprint, Recording, RecordingError, SensorSpec, sensors_of

_LAZY = {"plot_run": "kestrix.viz.plot", "plot_arena": "kestrix.viz.arena_pictures", "draw_map": "kestrix.viz.plot", "render_gif": "kestrix.viz.animate",
         "render_mp4": "kestrix.viz.animate", "LiveView": "kestrix.viz.live", "LiveServer": "kestrix.viz.server",
         "ArenaLiveServer": "kestrix.viz.arena_server",
         "serve": "kestrix.viz.server"}

__all__ = ["DISTANCE_SENSOR", "LINE_SENSOR", "ArenaRecorder", "ArenaRecording", "Footprint", "MissingExtraError", "Recorder", "Recording",
           "RecordingError", "RobotContact", "SensorSpec", "check_output_path", "load", "save", "sensors_of", *_LAZY]


def __getattr__(name: str) -> Any:
    # Drawing modules import matplotlib and Pillow on first use only, so recording stays light.
    if name in _LAZY:
        return getattr(importlib.import_module(_LAZY[name]), name)
    raise AttributeError(f"module 'kestrix.viz' has no attribute '{name}'")
