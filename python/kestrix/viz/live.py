"""A matplotlib window that follows a run while it steps.

Without a display (no window system, or a non-interactive matplotlib backend such as Agg) the
view warns once and does nothing more, so the same program runs unchanged on a CI machine.
"""

from __future__ import annotations

import time
import warnings
from typing import Any

import numpy as np

from kestrix.viz._deps import require
from kestrix.viz.geometry import footprint_corners, heading_tip
from kestrix.viz.recording import Recorder

NO_DISPLAY_WARNING = ("kestrix.viz.LiveView: no display for a matplotlib window (backend '{backend}'); "
                      "the run goes on without the live view")


class LiveView:
    """Shows what a :class:`Recorder` has sampled, redrawn at most ``fps`` times per wall-clock second.

    Call it once per step after the recorder's sample (``view()``), or pass it to a runner as a
    per-step callback after the recorder. It never paces the run: a lockstep run
    stays as fast as it is and the window shows the latest state at each redraw.
    """

    def __init__(self, recorder: Recorder, fps: float = 20.0, title: str = "kestrix live view"):
        if fps <= 0:
            raise ValueError(f"fps must be positive, got {fps}")
        self.recorder, self.period_s, self.title = recorder, 1.0 / fps, title
        self._next_draw = 0.0
        self._artists: dict[str, Any] | None = None
        require("matplotlib", "kestrix.viz.LiveView")
        self.enabled = _display_available()

    def __call__(self, step: int | None = None, time_s: float | None = None) -> None:
        """Per-step callback (``kestrix.testing.LockstepRunner`` passes step and time)."""
        self.update()

    def update(self, force: bool = False) -> None:
        """Redraws when the frame period has passed (or when forced)."""
        if not self.enabled or not self.recorder.steps:
            return
        now = time.monotonic()
        if not force and now < self._next_draw:
            return
        self._next_draw = now + self.period_s
        if self._artists is None:
            self._artists = self._open()
        self._draw()

    def close(self) -> None:
        if self._artists is not None:
            from matplotlib import pyplot

            pyplot.close(self._artists["figure"])
            self._artists = None

    def _open(self) -> dict[str, Any]:
        from matplotlib import pyplot
        from matplotlib.patches import Polygon

        from kestrix.viz import plot

        recording = self.recorder.recording()
        pyplot.ion()
        figure, axes = pyplot.subplots(figsize=(8, 6))
        figure.canvas.manager.set_window_title(self.title)
        plot.draw_map(axes, recording.map_segments, recording.table_size_cm)
        artists = {
            "figure": figure,
            "truth": axes.plot([], [], color=plot.TRUTH_COLOUR, lw=1.6, label="true path")[0],
            "estimate": axes.plot([], [], color=plot.ESTIMATE_COLOUR, lw=1.1, ls="--", label="estimate")[0],
            "particles": axes.scatter([], [], s=5, color=plot.PARTICLE_COLOUR, alpha=0.5, label="particles"),
            "robot": axes.add_patch(Polygon(np.zeros((4, 2)), closed=True, facecolor=plot.ROBOT_COLOUR, alpha=0.3,
                                            edgecolor=plot.ROBOT_COLOUR, label="robot")),
            "heading": axes.plot([], [], color=plot.ROBOT_COLOUR, lw=1.5)[0],
            "clock": axes.text(0.02, 0.97, "", transform=axes.transAxes, va="top",
                               bbox={"facecolor": "white", "alpha": 0.85, "edgecolor": "0.5"}),
        }
        plot.add_legend(axes)
        pyplot.show(block=False)
        return artists

    def _draw(self) -> None:
        from matplotlib import pyplot

        recording = self.recorder.recording()
        artists = self._artists
        shape = recording.footprint_shape()
        pose = recording.true_pose[-1]
        artists["truth"].set_data(recording.true_pose[:, 0], recording.true_pose[:, 1])
        artists["estimate"].set_data(recording.estimate[:, 0] * 100.0, recording.estimate[:, 1] * 100.0)
        if len(recording.particle_step):
            artists["particles"].set_offsets(recording.particles_of(len(recording.particle_step) - 1)[:, :2] * 100.0)
        artists["robot"].set_xy(footprint_corners(pose, shape))
        tip = heading_tip(pose, shape)
        artists["heading"].set_data([pose[0], tip[0]], [pose[1], tip[1]])
        artists["clock"].set_text(f"t = {recording.time_s[-1]:.2f} s")
        artists["figure"].canvas.draw_idle()
        pyplot.pause(0.001)


def _display_available() -> bool:
    """True when matplotlib can open a window; otherwise warns once (per view) and returns False."""
    import matplotlib

    backend = matplotlib.get_backend()
    interactive = backend.lower() not in _non_interactive_backends()
    if not interactive:
        warnings.warn(NO_DISPLAY_WARNING.format(backend=backend), RuntimeWarning, stacklevel=3)
    return interactive


def _non_interactive_backends() -> set[str]:
    from matplotlib.backends import BackendFilter, backend_registry

    return set(backend_registry.list_builtin(BackendFilter.NON_INTERACTIVE))
