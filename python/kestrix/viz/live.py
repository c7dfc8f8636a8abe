"""A matplotlib window that follows a run on the mock platform while it steps.

Without a display (no window system, or a non-interactive matplotlib backend such as Agg) the
view warns once and does nothing more, so the same program runs unchanged on a CI machine.
"""

from __future__ import annotations

import math
import time
import warnings
from typing import Any

import numpy as np

from kestrix.viz._deps import require
from kestrix.viz.scene import footprint_corners, heading_tip
from kestrix.viz.recording import footprint_of, map_array

NO_DISPLAY_WARNING = ("kestrix.viz.LiveView: no display for a matplotlib window (backend '{backend}'); "
                      "the run goes on without the live view")


class LiveView:
    """Shows the robot, its true and estimated paths and the particles, redrawn at most ``fps``
    times per wall-clock second.

    Call it once per step (``view(step, time_s)``; ``kestrix.testing.LockstepRunner`` does when
    it is one of the run's callbacks, a real-time loop calls it itself). It never paces the
    run: a lockstep run stays as fast as it is and the window shows the latest state at each
    redraw. ``table`` is the ``WorldMap``, ``robot`` the ``sim.RobotConfig`` (for the
    footprint), ``service`` the localization service, if any.
    """

    def __init__(self, table: Any, robot: Any = None, service: Any = None, fps: float = 20.0,
                 title: str = "kestrix live view"):
        if fps <= 0:
            raise ValueError(f"fps must be positive, got {fps}")
        require("matplotlib", "kestrix.viz.LiveView")
        from kestrix import sim

        self.segments, self.table_size = map_array(table)
        self.footprint, self.service = footprint_of(robot), service
        self.period_s, self.title = 1.0 / fps, title
        self.truth: list[tuple[float, float, float]] = []  # cm, cm, rad
        self.estimate: list[tuple[float, float]] = []  # m, m
        self._pose = sim.mock.pose
        self._next_draw = 0.0
        self._artists: dict[str, Any] | None = None
        self.enabled = _display_available()

    def __call__(self, step: int | None = None, time_s: float = math.nan) -> None:
        if not self.enabled:
            return
        truth = self._pose()
        self.truth.append((truth.x, truth.y, truth.theta))
        if self.service is not None:
            estimate = self.service.get_pose()
            self.estimate.append((estimate.x, estimate.y))
        now = time.monotonic()
        if now >= self._next_draw:
            self._next_draw = now + self.period_s
            self._draw(time_s)

    def close(self) -> None:
        if self._artists is not None:
            from matplotlib import pyplot

            pyplot.close(self._artists["figure"])
            self._artists = None

    def _open(self) -> dict[str, Any]:
        from matplotlib import pyplot
        from matplotlib.patches import Polygon

        from kestrix.viz import plot

        pyplot.ion()
        figure, axes = pyplot.subplots(figsize=(8, 6))
        figure.canvas.manager.set_window_title(self.title)
        plot.draw_map(axes, self.segments, self.table_size)
        artists = {
            "figure": figure,
            "truth": axes.plot([], [], color=plot.TRUTH_COLOUR, lw=1.6, label="true path")[0],
            "estimate": axes.plot([], [], color=plot.ESTIMATE_COLOUR, lw=1.1, ls="--", label="estimate")[0],
            "particles": axes.scatter([], [], s=5, color=plot.PARTICLE_COLOUR, alpha=0.5, label="particles"),
            "robot": axes.add_patch(Polygon(np.zeros((4, 2)), closed=True, facecolor=plot.ROBOT_COLOUR, alpha=0.3,
                                            edgecolor=plot.ROBOT_COLOUR, label="robot")),
            "heading": axes.plot([], [], color=plot.ROBOT_COLOUR, lw=1.5)[0],
            "clock": axes.text(0.0, 1.02, "", transform=axes.transAxes, va="bottom"),
        }
        plot.add_legend(axes)
        pyplot.show(block=False)
        return artists

    def _draw(self, time_s: float) -> None:
        from matplotlib import pyplot

        if self._artists is None:
            self._artists = self._open()
        artists = self._artists
        truth = np.array(self.truth)
        artists["truth"].set_data(truth[:, 0], truth[:, 1])
        if self.estimate:
            estimate = np.array(self.estimate) * 100.0
            artists["estimate"].set_data(estimate[:, 0], estimate[:, 1])
            artists["particles"].set_offsets(np.asarray(self.service.particles())[:, :2] * 100.0)
        pose = truth[-1]
        artists["robot"].set_xy(footprint_corners(pose, self.footprint))
        tip = heading_tip(pose, self.footprint)
        artists["heading"].set_data([pose[0], tip[0]], [pose[1], tip[1]])
        artists["clock"].set_text(f"t = {time_s:.2f} s" if math.isfinite(time_s) else "")
        artists["figure"].canvas.draw_idle()
        pyplot.pause(0.001)


def _display_available() -> bool:
    """True when matplotlib can open a window; otherwise warns once (per view) and returns False."""
    import matplotlib
    from matplotlib.backends import BackendFilter, backend_registry

    backend = matplotlib.get_backend()
    interactive = backend.lower() not in backend_registry.list_builtin(BackendFilter.NON_INTERACTIVE)
    if not interactive:
        warnings.warn(NO_DISPLAY_WARNING.format(backend=backend), RuntimeWarning, stacklevel=3)
    return interactive
