"""Pictures of several robots on one table: each robot in its own colour with its name, and where
and when two robots touched. ``plot_run`` and ``render_gif``/``render_mp4`` draw an
:class:`~kestrix.viz.arena.ArenaRecording` through these; everything in the simulator's centimetres.
"""

from __future__ import annotations

import os
from typing import Any, Sequence

import numpy as np

from kestrix.viz import scene
from kestrix.viz._deps import require
from kestrix.viz.arena import ArenaRecording, RobotContact
from kestrix.viz.arena_mcap import robot_colour
from kestrix.viz.paths import check_output_path

M_TO_CM = 100.0
TOUCH_FACE, TOUCH_EDGE = "#ffd92f", "0.1"  # robot-robot contact marks: yellow with a dark edge, unlike any robot
LABEL_PAD_CM = 2.0
LABEL_GAP_S = 0.5  # a pair's contacts closer in time than this share the time label of the first


def labelled(events: list[RobotContact], gap_s: float = LABEL_GAP_S) -> list[bool]:
    """Which contacts get a time label: a pair's first, and each one ``gap_s`` or more after the
    pair's last labelled one (a chaser nudging its target every few steps is one story, not ten)."""
    last: dict[tuple[str, str], float] = {}
    chosen = []
    for event in events:
        pair = (event.robot, event.other)
        chosen.append(pair not in last or event.start_s - last[pair] >= gap_s)
        if chosen[-1]:
            last[pair] = event.start_s
    return chosen


def arena_title(recording: ArenaRecording, title: str | None = None) -> str:
    """The title of an arena's pictures: the one given, or its robots and simulated length."""
    return title or f"kestrix arena: {len(recording.names)} robots, {recording.duration_s:.1f} s simulated"


def moment_steps(recording: ArenaRecording, times_s: Sequence[float] | None, count: int = 3) -> list[int]:
    """Steps of the given times (s), or ``count`` moments spread over the run, the last one included."""
    if times_s is not None:
        return sorted({recording.step_at(t) for t in times_s})
    if not recording.steps:
        return []
    return sorted({int(i) for i in np.linspace(0, recording.steps - 1, min(count, recording.steps)).round()})


def legend_handles(recording: ArenaRecording, moments: list[int] | None, events: list[RobotContact]) -> list[Any]:
    """One entry per robot (its colour and name), then what the marks mean."""
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    from kestrix.viz import plot

    handles = plot.map_handles(recording.map_segments)
    handles += [Line2D([], [], color=robot_colour(i), lw=2.2, marker="o", ms=5, label=name)
                for i, name in enumerate(recording.names)]
    if any(robot.has_estimate for robot in recording.robots):
        handles.append(Line2D([], [], color="0.35", lw=1.1, ls="--", label="estimate (dashed, robot's colour)"))
    footprints = "robot now" if moments is None else "robot at t = " + ", ".join(
        f"{round(float(recording.time_s[step]), 2):g}" for step in moments) + " s"
    handles.append(Patch(facecolor="0.6", alpha=0.35, edgecolor="0.3", label=footprints))
    handles.append(Line2D([], [], color="0.5", marker="o", ms=5, ls="none", label="start (robot's colour)"))
    if any(robot.wall_contact.any() for robot in recording.robots):
        handles.append(Line2D([], [], color=plot.CONTACT_COLOUR, marker="x", ms=7, mew=1.8, ls="none",
                              label="wall contact"))
    if events:
        handles.append(Line2D([], [], marker="*", ms=12, mfc=TOUCH_FACE, mec=TOUCH_EDGE, ls="none",
                              label="robots touched (time)"))
    return handles


def plot_arena(recording: ArenaRecording, axes: Any = None, *, png: str | os.PathLike[str] | None = None,
               times_s: Sequence[float] | None = None, show_rays: bool = True, show_contacts: bool = True,
               title: str | None = None, dpi: int = 110) -> Any:
    """Draws the table and every robot's run over it; returns the axes.

    Each robot has its colour and its name (at its last shown footprint); ``times_s`` picks the
    moments (simulated seconds) at which the footprints are shown (default: start, middle, end).
    Robot-robot contacts are starred where they began, with their start time. With ``png`` the
    figure is written there (the folder is checked first) and closed.
    """
    require("matplotlib", "kestrix.viz.plot_arena")
    from kestrix.viz import plot

    if png is not None:
        png = check_output_path(png)
    figure = None
    if axes is None:
        figure = plot._new_figure(recording)
        axes = figure.add_subplot()
    plot.draw_map(axes, recording.map_segments, recording.table_size_cm)
    moments = moment_steps(recording, times_s)
    events = recording.contact_events() if show_contacts else []
    labels = _LabelPlacer()
    for i, (name, robot) in enumerate(zip(recording.names, recording.robots)):
        _draw_robot(axes, robot, robot_colour(i), moments, show_rays)
        if show_contacts:
            plot._draw_contacts(axes, robot)
        if moments:
            last = robot.true_pose[moments[-1]]
            corners = scene.footprint_corners(last[None], robot.footprint_shape())[0]
            labels.place(axes, name, corners, robot_colour(i))
    for event, with_time in zip(events, labelled(events)):
        _mark_contact(axes, event, labels if with_time else None)
    axes.set_title(arena_title(recording, title))
    plot.add_legend(axes, legend_handles(recording, moments, events), below=figure is not None)
    if png is not None:
        axes.figure.savefig(png, dpi=dpi)
        if figure is not None:
            from matplotlib import pyplot

            pyplot.close(figure)
    return axes


def _draw_robot(axes: Any, robot: Any, colour: tuple[float, ...], moments: list[int], show_rays: bool) -> None:
    from matplotlib.patches import Polygon

    axes.plot(robot.true_pose[:, 0], robot.true_pose[:, 1], color=colour, lw=1.8, zorder=3)
    if robot.has_estimate:
        estimate = robot.estimate * M_TO_CM
        axes.plot(estimate[:, 0], estimate[:, 1], color=colour, lw=1.1, ls="--", alpha=0.8, zorder=4)
    if robot.steps:
        axes.plot(*robot.true_pose[0, :2], marker="o", color=colour, ms=6, ls="none", zorder=5)
    if not moments:
        return
    steps = np.array(moments)
    poses = robot.true_pose[steps]
    shape = robot.footprint_shape()
    for k, (corners, tip, pose) in enumerate(zip(scene.footprint_corners(poses, shape), scene.heading_tip(poses, shape), poses)):
        faded = 0.12 + 0.18 * (k + 1) / len(steps)  # later moments stronger
        axes.add_patch(Polygon(corners, closed=True, facecolor=colour, alpha=faded, edgecolor=colour, lw=1.2, zorder=5))
        axes.plot([pose[0], tip[0]], [pose[1], tip[1]], color=colour, lw=1.5, zorder=6)
    if show_rays:
        for start, end in scene.distance_rays(robot, steps):
            for k in range(len(steps)):
                axes.plot([start[k, 0], end[k, 0]], [start[k, 1], end[k, 1]], color=colour, lw=0.8, ls=":", zorder=6)


def _mark_contact(axes: Any, event: RobotContact, labels: _LabelPlacer | None) -> None:
    """A star where two robots began touching, and (with ``labels``) its time where that leaves the names readable."""
    x, y = event.where_cm
    axes.plot(x, y, marker="*", ms=14, mfc=TOUCH_FACE, mec=TOUCH_EDGE, mew=0.9, ls="none", zorder=10)
    if labels is None:
        return
    labels.place(axes, f"{event.start_s:.2f} s", np.array([[x - 1.5, y - 1.5], [x + 1.5, y + 1.5]]), TOUCH_EDGE,
                 required=False, fontsize="x-small", fontweight="normal",
                 bbox={"boxstyle": "round,pad=0.15", "fc": "white", "ec": "none", "alpha": 0.8})


class _LabelPlacer:
    """Puts each robot's name beside its footprint where no name placed before it sits: above,
    below, right or left, the first that is free (in screen pixels, so any zoom works)."""

    def __init__(self) -> None:
        self.boxes: list[Any] = []

    def place(self, axes: Any, text: str, corners: np.ndarray, colour: Any, *, required: bool = True,
              **style: Any) -> bool:
        """Places ``text`` beside the box around ``corners`` (cm); one that is not ``required`` is left
        out where every side is taken. Returns whether it was placed."""
        (x0, y0), (x1, y1) = corners.min(axis=0), corners.max(axis=0)
        middle_x, middle_y = (x0 + x1) / 2, (y0 + y1) / 2
        options = [((middle_x, y1 + LABEL_PAD_CM), "center", "bottom"), ((middle_x, y0 - LABEL_PAD_CM), "center", "top"),
                   ((x1 + LABEL_PAD_CM, middle_y), "left", "center"), ((x0 - LABEL_PAD_CM, middle_y), "right", "center")]
        renderer = _renderer(axes.figure)
        style = {"fontsize": "small", "fontweight": "bold", "zorder": 11,
                 "bbox": {"boxstyle": "round,pad=0.2", "fc": "white", "ec": colour, "alpha": 0.85}, **style}
        for xy, horizontal, vertical in options:
            label = axes.text(*xy, text, ha=horizontal, va=vertical, color=colour, **style)
            box = label.get_window_extent(renderer)
            if not any(box.overlaps(other) for other in self.boxes):
                self.boxes.append(box.expanded(1.08, 1.15))
                return True
            if required and (xy, horizontal, vertical) == options[-1]:
                self.boxes.append(box)  # a name is never dropped: where all sides are taken, the last one
                return True
            label.remove()
        return False


def _renderer(figure: Any) -> Any:
    """The figure's renderer, for text sizes; a figure made without pyplot gets an Agg canvas."""
    if not hasattr(figure.canvas, "get_renderer"):
        from matplotlib.backends.backend_agg import FigureCanvasAgg

        FigureCanvasAgg(figure)
    return figure.canvas.get_renderer()


# --- animation frames ---------------------------------------------------------------------------------


class ArenaFrameRenderer:
    """Draws the frame of any simulated time of an arena recording as a Pillow RGB image."""

    def __init__(self, recording: ArenaRecording, width_px: int = 720, title: str | None = None):
        from PIL import ImageFont

        from kestrix.viz import animate

        animate._require_drawing()
        self.recording = recording
        self.events = recording.contact_events()
        self.labelled = labelled(self.events)
        starts = [(robot.true_pose[0, :2], robot_colour(i)) for i, robot in enumerate(recording.robots) if robot.steps]
        self.background, to_pixels, clock_xy = animate._background(
            recording, width_px, arena_title(recording, title), legend_handles(recording, None, self.events), starts)
        self.size = self.background.size
        self.clock_xy = clock_xy
        self.colours = [tuple(int(round(255 * c)) for c in robot_colour(i)[:3]) for i in range(len(recording.names))]
        self.layers = []
        for robot in recording.robots:
            shape = robot.footprint_shape()
            truth = [tuple(p) for p in to_pixels(robot.true_pose[:, :2]).tolist()]
            finite = np.isfinite(robot.estimate).all(axis=1)
            self.layers.append({
                "truth": truth,
                "estimate_dashes": animate.dashes(to_pixels(robot.estimate[:, :2] * M_TO_CM).reshape(-1, 2), finite),
                "corners": to_pixels(scene.footprint_corners(robot.true_pose, shape).reshape(-1, 2)).reshape(-1, 4, 2),
                "tips": to_pixels(scene.heading_tip(robot.true_pose, shape)),
                "rays": [(to_pixels(a), to_pixels(b)) for a, b in scene.distance_rays(robot)],
                "line_sensors": [(to_pixels(points), seen) for points, seen in scene.line_sensors(robot)],
            })
        self.touch_pixels = [tuple(to_pixels(np.array([event.where_cm]))[0].tolist()) for event in self.events]
        self.font = ImageFont.truetype(animate._font_path(), size=max(12, width_px // 45))
        self.small_font = ImageFont.truetype(animate._font_path(), size=max(10, width_px // 60))

    def frame(self, time_s: float, clock_suffix: str = "") -> Any:
        from PIL import ImageDraw

        from kestrix.viz import animate

        i = self.recording.step_at(time_s)
        image = self.background.copy()
        draw = ImageDraw.Draw(image, "RGBA")
        for colour, layer in zip(self.colours, self.layers):
            if i > 0:
                draw.line(layer["truth"][:i + 1], fill=colour, width=2, joint="curve")
            for completed, dash in layer["estimate_dashes"]:
                if completed > i:
                    break
                draw.line(dash, fill=colour + (170,), width=1)
        for event, (x, y) in zip(self.events, self.touch_pixels):
            if event.start_s <= self.recording.time_s[i]:
                _star(draw, x, y, 9 if event.end_s >= self.recording.time_s[i] else 7)
        taken: list[tuple[float, float, float, float]] = []
        for name, robot, colour, layer in zip(self.recording.names, self.recording.robots, self.colours, self.layers):
            self._robot(draw, name, robot, colour, layer, i, taken)
        for event, (x, y), with_time in zip(self.events, self.touch_pixels, self.labelled):
            if with_time and event.start_s <= self.recording.time_s[i]:
                self._label(draw, f"{event.start_s:.2f} s", np.array([[x - 6, y - 6], [x + 6, y + 6]]), animate.INK,
                            taken, required=False)
        animate.draw_clock(draw, self.clock_xy, f"t = {time_s:.2f} s{clock_suffix}", self.font)
        return image

    def _robot(self, draw: Any, name: str, robot: Any, colour: tuple[int, ...], layer: dict[str, Any], i: int,
               taken: list[tuple[float, float, float, float]]) -> None:
        from kestrix.viz import animate

        corners = layer["corners"][i]
        draw.polygon([tuple(p) for p in corners.tolist()], fill=colour + (70,), outline=colour, width=2)
        draw.line([layer["truth"][i], tuple(layer["tips"][i].tolist())], fill=colour, width=2)
        for start, end in layer["rays"]:
            draw.line([tuple(start[i].tolist()), tuple(end[i].tolist())], fill=colour + (150,), width=1)
        for points, seen in layer["line_sensors"]:
            x, y = points[i].tolist()
            draw.ellipse((x - 2.5, y - 2.5, x + 2.5, y + 2.5), fill=animate.INK if seen[i] else animate.PAPER,
                         outline=animate.INK)
        if robot.wall_contact[i]:
            cx, cy = layer["truth"][i]
            radius = float(np.abs(corners - (cx, cy)).max()) + 4
            draw.ellipse((cx - radius, cy - radius, cx + radius, cy + radius), outline=animate.CONTACT, width=3)
        self._label(draw, name, corners, colour, taken)

    def _label(self, draw: Any, text: str, corners: np.ndarray, colour: tuple[int, ...],
               taken: list[tuple[float, float, float, float]], required: bool = True) -> None:
        """``text`` boxed beside ``corners`` (pixels) on the first free side: above, below, right, left;
        one that is not ``required`` is left out where every side is taken."""
        (x0, y0), (x1, y1) = corners.min(axis=0), corners.max(axis=0)
        left, top, right, bottom = draw.textbbox((0, 0), text, font=self.small_font)
        w, h = right - left, bottom - top
        middle_x, middle_y = (x0 + x1) / 2, (y0 + y1) / 2
        options = [(middle_x - w / 2, y0 - h - 8), (middle_x - w / 2, y1 + 6), (x1 + 6, middle_y - h / 2),
                   (x0 - w - 8, middle_y - h / 2)]
        free = [(x, y) for x, y in options if not any(_overlap((x - 3, y - 2, x + w + 3, y + h + 4), box) for box in taken)]
        if not free and not required:
            return
        x, y = (free or options)[0]
        box = (x - 3, y - 2, x + w + 3, y + h + 4)
        taken.append(box)
        draw.rectangle(box, fill=(255, 255, 255, 210), outline=colour)
        draw.text((x - left, y - top), text, fill=colour, font=self.small_font)


def _overlap(a: tuple[float, ...], b: tuple[float, ...]) -> bool:
    return bool(a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3])


def _star(draw: Any, x: float, y: float, radius: float) -> None:
    """A five-pointed star, yellow with a dark edge: where two robots touched."""
    angles = np.pi / 2 + np.arange(10) * np.pi / 5
    radii = np.where(np.arange(10) % 2 == 0, radius, radius * 0.45)
    points = [(x + r * np.cos(a), y - r * np.sin(a)) for r, a in zip(radii, angles)]
    draw.polygon(points, fill=(255, 217, 47), outline=(25, 25, 25))
