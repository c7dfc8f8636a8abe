"""One call draws a run over its table map: paths, particles, the robot, sensor rays, wall contacts.

Everything is drawn in the simulator's centimetres; the localization's metres are scaled by 100.
"""

from __future__ import annotations

import os
from typing import Any, Sequence

import numpy as np

from kestrix.map import MapSegment
from kestrix.viz import scene
from kestrix.viz._deps import require
from kestrix.viz.paths import check_output_path
from kestrix.viz.arena import ArenaRecording
from kestrix.viz.recording import Recording

TRUTH_COLOUR, ESTIMATE_COLOUR, PARTICLE_COLOUR = "tab:green", "tab:red", "tab:purple"
ROBOT_COLOUR, RAY_COLOUR, CONTACT_COLOUR = "tab:blue", "tab:orange", "crimson"
WALL_COLOUR, TAPE_COLOUR, TABLE_COLOUR = "#6b4c33", "0.1", "#f6f3ea"
M_TO_CM = 100.0
# One look for a run wherever it is drawn (PNG, GIF frames, the live window).
TRUTH_STYLE = {"color": TRUTH_COLOUR, "lw": 1.6}
ESTIMATE_STYLE = {"color": ESTIMATE_COLOUR, "lw": 1.1, "ls": "--"}
ODOMETRY_STYLE: dict[str, Any] = {"color": "tab:brown", "lw": 1.2, "ls": (0, (6, 2, 1, 2))}  # dash-dot: what the odometry measured


def run_title(recording: Recording, title: str | None = None) -> str:
    """The title of a run's pictures: the one given, or the run's simulated length."""
    return title or f"kestrix run: {recording.duration_s:.1f} s simulated"


def map_handles(segments: np.ndarray) -> list:
    """Legend entries for what the map shows: the table's edge, its walls and its painted lines."""
    from matplotlib.lines import Line2D

    handles = [Line2D([], [], color="0.2", lw=2.5, label="table edge")]
    kinds = {int(kind) for kind in segments[:, 0].tolist()}
    if MapSegment.WALL in kinds:
        handles.append(Line2D([], [], color=WALL_COLOUR, lw=4, label="wall"))
    if MapSegment.LINE in kinds:
        handles.append(Line2D([], [], color=TAPE_COLOUR, alpha=0.55, lw=3, label="painted line (tape)"))
    return handles


def start_and_heading_handles() -> list:
    from matplotlib.lines import Line2D

    return [Line2D([], [], color=TRUTH_COLOUR, marker="o", ms=6, ls="none", label="start"),
            Line2D([], [], color=ROBOT_COLOUR, lw=1.5, label="heading (centre to front)")]


def draw_map(axes: Any, segments: np.ndarray, table_size_cm: np.ndarray) -> None:
    """The table (border and surface), its painted lines and walls, on matplotlib axes in cm."""
    from matplotlib.patches import Rectangle

    width, height = table_size_cm.tolist()
    if width > 0 and height > 0:
        axes.add_patch(Rectangle((0, 0), width, height, facecolor=TABLE_COLOUR, edgecolor="0.2", lw=2.5, zorder=0))
    for kind, x1, y1, x2, y2, stroke in segments.tolist():
        if int(kind) == MapSegment.LINE:
            axes.plot([x1, x2], [y1, y2], color=TAPE_COLOUR, lw=max(stroke, 0.5) * 1.2, alpha=0.55,
                      solid_capstyle="butt", zorder=1)
        else:
            axes.plot([x1, x2], [y1, y2], color=WALL_COLOUR, lw=max(stroke, 1.0) * 2.0, solid_capstyle="butt", zorder=1)
    axes.set_aspect("equal")
    axes.set_xlabel("x (cm)")
    axes.set_ylabel("y (cm)")
    if width > 0 and height > 0:
        margin = 0.03 * max(width, height)
        axes.set_xlim(-margin, width + margin)
        axes.set_ylim(-margin, height + margin)



def legend_columns(figure_width_in: float) -> int:
    return 4 if figure_width_in >= 7.9 else 3

LEGEND_ROW_IN, LEGEND_MARGIN_IN = 0.19, 0.3  # room kept at the bottom of our own figures for the legend


def add_legend(axes: Any, handles: list | None = None, below: bool = True) -> None:
    """The legend: under the map in a figure of our own (so it hides nothing), else where it fits best."""
    if not below:
        axes.legend(handles=handles, loc="best", fontsize="small", framealpha=0.9)
        return
    figure = axes.figure
    handles, labels = (handles, [h.get_label() for h in handles]) if handles else axes.get_legend_handles_labels()
    columns = legend_columns(figure.get_figwidth())
    figure.legend(handles, labels, loc="lower center", ncol=columns, fontsize="small", frameon=False)
    rows = -(-len(labels) // columns)
    figure.tight_layout(rect=(0, (LEGEND_MARGIN_IN + LEGEND_ROW_IN * rows) / figure.get_figheight(), 1, 1))


def chosen_steps(recording: Recording, times_s: Sequence[float] | None, default_count: int = 4) -> list[int]:
    """Step indices of the given times (s), or of a few evenly spread particle samples (or steps)."""
    if times_s is not None:
        return [recording.step_at(t) for t in times_s]
    candidates = recording.particle_step.tolist() or list(range(recording.steps))
    if not candidates:
        return []
    picks = np.linspace(0, len(candidates) - 1, min(default_count, len(candidates))).round().astype(int)
    return sorted({candidates[i] for i in picks})


def plot_run(recording: Recording, axes: Any = None, *, png: str | os.PathLike[str] | None = None,
             times_s: Sequence[float] | None = None, show_particles: bool = True, show_rays: bool = True,
             show_contacts: bool = True, title: str | None = None, dpi: int = 110) -> Any:
    """Draws the map and the run over it; returns the axes.

    ``times_s`` picks the moments (simulated seconds) at which the particles, the robot's
    footprint and its sensor rays are shown (default: four moments spread over the run). With
    ``png`` the figure is written there (the folder is checked first) and closed. An
    :class:`~kestrix.viz.arena.ArenaRecording` is drawn by :func:`~kestrix.viz.arena_pictures.plot_arena`.
    """
    require("matplotlib", "kestrix.viz.plot_run")
    if isinstance(recording, ArenaRecording):  # several robots: each in its colour with its name
        from kestrix.viz.arena_pictures import plot_arena

        return plot_arena(recording, axes, png=png, times_s=times_s, show_rays=show_rays, show_contacts=show_contacts,
                          title=title, dpi=dpi)
    if png is not None:
        png = check_output_path(png)
    figure = None
    if axes is None:
        figure = _new_figure(recording)
        axes = figure.add_subplot()
    draw_map(axes, recording.map_segments, recording.table_size_cm)
    moments = chosen_steps(recording, times_s)
    if show_particles:
        _draw_particles(axes, recording, moments)
    axes.plot(recording.true_pose[:, 0], recording.true_pose[:, 1], **TRUTH_STYLE, label="true path", zorder=3)
    if recording.has_estimate:
        estimate = recording.estimate * M_TO_CM
        axes.plot(estimate[:, 0], estimate[:, 1], **ESTIMATE_STYLE, label="estimate", zorder=4)
    if recording.has_odometry:
        axes.plot(recording.odometry_pose[:, 0], recording.odometry_pose[:, 1], **ODOMETRY_STYLE,
                  label="odometry (measured)", zorder=4)
    if show_particles:
        _draw_uncertainty(axes, recording, moments)
    _draw_robot(axes, recording, moments, show_rays)
    if show_contacts:
        _draw_contacts(axes, recording)
    if recording.steps:
        axes.plot(*recording.true_pose[0, :2], marker="o", color=TRUTH_COLOUR, ms=6, ls="none", zorder=5)
    axes.set_title(run_title(recording, title))
    handles, _ = axes.get_legend_handles_labels()
    add_legend(axes, map_handles(recording.map_segments) + start_and_heading_handles() + handles,
               below=figure is not None)
    if png is not None:
        axes.figure.savefig(png, dpi=dpi)
        if figure is not None:
            from matplotlib import pyplot

            pyplot.close(figure)
    return axes


def _new_figure(recording: Recording | ArenaRecording) -> Any:
    from matplotlib.figure import Figure

    width, height = recording.table_size_cm.tolist()
    aspect = height / width if width > 0 and height > 0 else 1.0
    return Figure(figsize=(8.0, 8.0 * aspect + 1.55))


def _draw_particles(axes: Any, recording: Recording, moments: list[int]) -> None:
    samples = [int(np.searchsorted(recording.particle_step, step, side="right")) - 1 for step in moments]
    labelled = False
    for sample in sorted({s for s in samples if s >= 0}):
        cloud = recording.particles_of(sample) * np.array([M_TO_CM, M_TO_CM, 1.0, 1.0])
        axes.scatter(cloud[:, 0], cloud[:, 1], s=5, color=PARTICLE_COLOUR, alpha=0.45, lw=0, zorder=2,
                     label=None if labelled else "particles")
        labelled = True


def _draw_uncertainty(axes: Any, recording: Recording, moments: list[int]) -> None:
    """The estimate's 2-sigma position ellipse at the particle samples drawn beside the clouds."""
    from kestrix.viz.channels import uncertainty_ellipses

    ellipses = uncertainty_ellipses(recording)
    samples = [int(np.searchsorted(recording.particle_step, step, side="right")) - 1 for step in moments]
    drawn = sorted({int(recording.particle_step[s]) for s in samples if s >= 0} & set(ellipses))
    for number, step in enumerate(drawn):
        points = np.vstack([ellipses[step], ellipses[step][:1]]) * M_TO_CM
        axes.plot(points[:, 0], points[:, 1], color=ESTIMATE_COLOUR, lw=1.0, zorder=4,
                  label="estimate, 2-sigma ellipse" if number == 0 else None)


def _draw_robot(axes: Any, recording: Recording, moments: list[int], show_rays: bool) -> None:
    if not moments:
        return
    from matplotlib.patches import Polygon

    steps = np.array(moments)
    shape = recording.footprint_shape()
    poses = recording.true_pose[steps]
    label = "robot at t = " + ", ".join(f"{t:g}" for t in np.round(recording.time_s[steps], 2).tolist()) + " s"
    for i, (corners, tip, pose) in enumerate(zip(scene.footprint_corners(poses, shape), scene.heading_tip(poses, shape), poses)):
        axes.add_patch(Polygon(corners, closed=True, facecolor=ROBOT_COLOUR, alpha=0.18, edgecolor=ROBOT_COLOUR,
                               lw=1.2, zorder=5, label=label if i == 0 else None))
        axes.plot([pose[0], tip[0]], [pose[1], tip[1]], color=ROBOT_COLOUR, lw=1.5, zorder=6)
        # Which footprint is which moment: its time beside it, clear of the footprint.
        x, y = corners[:, 0].max(), corners[:, 1].max()
        axes.annotate(f"{round(float(recording.time_s[steps[i]]), 2):g} s", (x, y), xytext=(2, 2), textcoords="offset points",
                      fontsize="x-small", color=ROBOT_COLOUR, zorder=9)
    if not show_rays:
        return
    for number, (start, end) in enumerate(scene.distance_rays(recording, steps)):
        for i in range(len(steps)):
            axes.plot([start[i, 0], end[i, 0]], [start[i, 1], end[i, 1]], color=RAY_COLOUR, lw=1.0, zorder=6,
                      label="sensor ray" if number == 0 and i == 0 else None)
    for number, (points, seen) in enumerate(scene.line_sensors(recording, steps)):
        axes.scatter(points[:, 0], points[:, 1], s=14, c=np.where(seen, "black", "white"), edgecolors="black",
                     lw=0.6, zorder=7, label="line sensor (black: on tape)" if number == 0 else None)


def _draw_contacts(axes: Any, recording: Recording) -> None:
    touching = recording.wall_contact.astype(bool)
    starts = np.flatnonzero(touching & ~np.concatenate([[False], touching[:-1]]))
    if len(starts):
        axes.scatter(recording.true_pose[starts, 0], recording.true_pose[starts, 1], marker="x", s=40,
                     color=CONTACT_COLOUR, lw=1.8, zorder=8, label="wall contact")

