"""A recording as an animation: GIF (Pillow) or MP4 (ffmpeg through imageio-ffmpeg).

The static part of every frame (axes, table, lines, walls, legend) is drawn once with
matplotlib; the moving part (paths so far, particles, the robot's footprint and heading, its
sensors, the estimate, the clock) is drawn onto a copy of it with Pillow, which keeps a 30 s run
at 10 frames per second to a few seconds of rendering.
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Iterator

import numpy as np

from kestrix.viz import scene
from kestrix.viz._deps import MissingExtraError, require
from kestrix.viz.channels import uncertainty_ellipses
from kestrix.viz.paths import atomic_output, check_output_path
from kestrix.viz.arena import ArenaRecording
from kestrix.viz.recording import DISTANCE_SENSOR, LINE_SENSOR, Recording

# Pillow colours of the moving parts, matching the plot's.
TRUTH, ESTIMATE, PARTICLE = (44, 160, 44), (214, 39, 40), (148, 103, 189)
ODOMETRY = (140, 86, 75)  # matplotlib's tab:brown, as the picture draws the measured odometry
ROBOT, ROBOT_FILL, RAY = (31, 119, 180), (31, 119, 180, 60), (255, 127, 14)
CONTACT, INK, PAPER = (220, 20, 60), (20, 20, 20), (255, 255, 255)
DPI = 100
MAX_FRAMES = 100_000  # about 3 hours at 10 fps: more is a mistake in fps or speedup, not a wish


def frame_times(recording: Recording, fps: float, speedup: float) -> np.ndarray:
    """Simulated times (s) of the frames: the multiples of speedup/fps from the first sample to the last.

    Round times keep the clock readable; each frame shows the last step at or before its time.
    """
    if not (fps > 0 and speedup > 0 and np.isfinite(fps) and np.isfinite(speedup)):
        raise ValueError(f"fps and speedup must be positive, got fps={fps} and speedup={speedup}")
    if recording.steps == 0:
        raise ValueError("the recording has no steps to animate")
    period = speedup / fps
    first = int(np.ceil(recording.time_s[0] / period - 1e-9))
    count = np.floor(recording.time_s[-1] / period + 1e-9) - first + 1
    if count > MAX_FRAMES:
        raise ValueError(f"{recording.duration_s:g} s of run at {fps:g} fps and speedup {speedup:g} make {count:.3g} "
                         f"frames, more than {MAX_FRAMES}: raise the speedup or lower the fps")
    last = max(int(np.floor(recording.time_s[-1] / period + 1e-9)), first)
    return np.arange(first, last + 1) * period


@dataclass
class _Layer:
    """Everything that moves, already in image pixels."""

    truth: list[tuple[float, float]]
    estimate: list[tuple[float, float]]
    corners: np.ndarray
    tips: np.ndarray
    rays: list[tuple[np.ndarray, np.ndarray]]
    line_sensors: list[tuple[np.ndarray, np.ndarray]]
    particles: np.ndarray
    clock_xy: tuple[float, float]


class FrameRenderer:
    """Draws the frame of any simulated time of a recording as a Pillow RGB image."""

    def __init__(self, recording: Recording, width_px: int = 720, title: str | None = None):
        _require_drawing()
        from PIL import ImageFont

        self.recording = recording
        self.background, to_pixels, clock_xy = _background(recording, width_px, title)
        self.size = self.background.size
        shape = recording.footprint_shape()
        self.layer = _Layer(
            truth=list(map(tuple, to_pixels(recording.true_pose[:, :2]).tolist())),
            estimate=list(map(tuple, to_pixels(recording.estimate[:, :2] * 100.0).tolist())),
            corners=to_pixels(scene.footprint_corners(recording.true_pose, shape).reshape(-1, 2)).reshape(-1, 4, 2),
            tips=to_pixels(scene.heading_tip(recording.true_pose, shape)),
            rays=[(to_pixels(start), to_pixels(end)) for start, end in scene.distance_rays(recording)],
            line_sensors=[(to_pixels(points), seen) for points, seen in scene.line_sensors(recording)],
            particles=to_pixels(recording.particles[:, :2] * 100.0),
            clock_xy=clock_xy,
        )
        self.font = ImageFont.truetype(_font_path(), size=max(12, width_px // 45))
        self.estimate_finite = np.isfinite(recording.estimate).all(axis=1)
        self.estimate_dashes = dashes(np.array(self.layer.estimate).reshape(-1, 2), self.estimate_finite)
        self.odometry = list(map(tuple, to_pixels(recording.odometry_pose[:, :2]).tolist()))
        self.ellipses = {step: list(map(tuple, to_pixels(points * 100.0).tolist()))
                         for step, points in uncertainty_ellipses(recording).items()}

    def frame(self, time_s: float, clock_suffix: str = "") -> Any:
        from PIL import ImageDraw

        recording, layer = self.recording, self.layer
        i = recording.step_at(time_s)
        image = self.background.copy()
        draw = ImageDraw.Draw(image, "RGBA")
        sample = int(np.searchsorted(recording.particle_step, i, side="right")) - 1
        if sample >= 0:
            for x, y in layer.particles[recording.particle_offset[sample]:recording.particle_offset[sample + 1]].tolist():
                draw.ellipse((x - 1.6, y - 1.6, x + 1.6, y + 1.6), fill=PARTICLE + (170,))
        if sample >= 0 and int(recording.particle_step[sample]) in self.ellipses:
            draw.polygon(self.ellipses[int(recording.particle_step[sample])], outline=ESTIMATE, width=1)
        if i > 0:
            if self.odometry:
                draw.line(self.odometry[:i + 1], fill=ODOMETRY, width=1, joint="curve")
            draw.line(layer.truth[:i + 1], fill=TRUTH, width=2, joint="curve")
            for completed, dash in self.estimate_dashes:
                if completed > i:
                    break
                draw.line(dash, fill=ESTIMATE, width=2)
        corners = [tuple(p) for p in layer.corners[i].tolist()]
        draw.polygon(corners, fill=ROBOT_FILL, outline=ROBOT, width=2)
        draw.line([layer.truth[i], tuple(layer.tips[i].tolist())], fill=ROBOT, width=2)
        for start, end in layer.rays:
            draw.line([tuple(start[i].tolist()), tuple(end[i].tolist())], fill=RAY, width=2)
            ex, ey = end[i].tolist()
            draw.ellipse((ex - 2.5, ey - 2.5, ex + 2.5, ey + 2.5), fill=RAY)
        for points, seen in layer.line_sensors:
            x, y = points[i].tolist()
            draw.ellipse((x - 3, y - 3, x + 3, y + 3), fill=INK if seen[i] else PAPER, outline=INK)
        if self.estimate_finite[i]:
            self._estimate_marker(draw, i)
        if recording.wall_contact[i]:
            cx, cy = layer.truth[i]
            radius = float(np.abs(layer.corners[i] - (cx, cy)).max()) + 4
            draw.ellipse((cx - radius, cy - radius, cx + radius, cy + radius), outline=CONTACT, width=3)
        self._clock(draw, f"t = {time_s:.2f} s{clock_suffix}")
        return image

    def _estimate_marker(self, draw: Any, i: int) -> None:
        x, y = self.layer.estimate[i]
        heading = float(self.recording.estimate[i, 2])
        draw.ellipse((x - 4, y - 4, x + 4, y + 4), outline=ESTIMATE, width=2)
        draw.line([(x, y), (x + 11 * np.cos(heading), y - 11 * np.sin(heading))], fill=ESTIMATE, width=2)

    def _clock(self, draw: Any, text: str) -> None:
        draw_clock(draw, self.layer.clock_xy, text, self.font)


def draw_clock(draw: Any, xy: tuple[float, float], text: str, font: Any) -> None:
    """The frame's simulated time, boxed, at ``xy`` (pixels)."""
    x, y = xy
    left, top, right, bottom = draw.textbbox((x, y), text, font=font)
    draw.rectangle((left - 5, top - 4, right + 5, bottom + 4), fill=(255, 255, 255, 220), outline=(120, 120, 120))
    draw.text((x, y), text, fill=INK, font=font)


DASH_PX, GAP_PX = 7.0, 4.0  # the estimate's dashes, as matplotlib draws "--" at this size


def dashes(points: np.ndarray, finite: np.ndarray) -> list[tuple[int, list[tuple[float, float]]]]:
    """The dashes of a dashed line through ``points`` (pixels): (index of the point that completes
    the dash, the dash's points), in order along the line; stretches with a non-finite end are gaps.

    Worked out once for the whole path, so each frame only draws the dashes completed by then.
    """
    period = DASH_PX + GAP_PX
    result: list[tuple[int, list[tuple[float, float]]]] = []
    current: list[tuple[float, float]] | None = None
    along = 0.0
    for k in range(len(points) - 1):
        if not (finite[k] and finite[k + 1]):
            current = None
            continue
        p, q = points[k], points[k + 1]
        length = float(np.hypot(*(q - p)))
        position, end = along, along + length
        while position < end:
            phase = position % period
            stop = min(end, position + (DASH_PX - phase if phase < DASH_PX else period - phase))
            if phase < DASH_PX:
                a, b = (p + (q - p) * ((x - along) / length) for x in (position, stop))
                current = (current or [tuple(a.tolist())]) + [tuple(b.tolist())]
                if stop < end or phase + (stop - position) >= DASH_PX:
                    result.append((k + 1, current))
                    current = None
            position = stop
        along = end
    return result


def _require_drawing() -> None:
    require("PIL", "Animating a recording", "pillow")  # first: matplotlib itself needs Pillow
    require("matplotlib", "Animating a recording")


def _font_path() -> str:
    import matplotlib

    return os.path.join(matplotlib.get_data_path(), "fonts", "ttf", "DejaVuSans.ttf")


def _background(recording: Recording | ArenaRecording, width_px: int, title: str | None, handles: list | None = None,
                starts: list[tuple[np.ndarray, Any]] | None = None) -> tuple[Any, Any, tuple[float, float]]:
    """The static picture, a cm-to-pixel function, and where the clock goes (pixels).

    ``handles`` (the legend) and ``starts`` ((x, y) cm and colour of each start mark) default to
    those of a single robot's ``recording``.
    """
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    from PIL import Image

    from kestrix.viz import plot

    handles = _legend_handles(recording) if handles is None else handles
    if starts is None:
        starts = [(recording.true_pose[0, :2], plot.TRUTH_COLOUR)] if recording.steps else []
    width_cm, height_cm = recording.table_size_cm.tolist()
    aspect = height_cm / width_cm if width_cm > 0 and height_cm > 0 else 1.0
    width_px = max(16, int(round(width_px / 16)) * 16)  # video encoders want multiples of 16
    legend_px = (plot.LEGEND_MARGIN_IN + plot.LEGEND_ROW_IN * -(-len(handles) // plot.legend_columns(width_px / DPI))) * DPI
    height_px = max(16, int(round((width_px * aspect + 110 + legend_px) / 16)) * 16)
    figure = Figure(figsize=(width_px / DPI, height_px / DPI), dpi=DPI)
    canvas = FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    plot.draw_map(axes, recording.map_segments, recording.table_size_cm)
    for start, colour in starts:
        axes.plot(*start, marker="o", color=colour, ms=6, ls="none", zorder=5)
    axes.set_title(plot.run_title(recording, title))
    plot.add_legend(axes, handles)
    canvas.draw()
    image = Image.fromarray(np.asarray(canvas.buffer_rgba())[..., :3].copy())
    transform = axes.transData
    height = image.size[1]

    def to_pixels(points_cm: np.ndarray) -> np.ndarray:
        points = np.asarray(points_cm, dtype=float).reshape(-1, 2)
        if len(points) == 0:
            return points
        pixels = transform.transform(points)
        pixels[:, 1] = height - pixels[:, 1]
        return pixels

    box = axes.get_window_extent()  # the clock sits above the axes' top-left corner, beside the title
    return image, to_pixels, (box.x0 + 4, max(height - box.y1 - DPI * 0.32, 4))


def _legend_handles(recording: Recording) -> list:
    """The legend of the animation: the picture's entries, for the robot and estimate as they are now."""
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    from kestrix.viz import plot

    handles = [*plot.map_handles(recording.map_segments), *plot.start_and_heading_handles(),
               Line2D([], [], **plot.TRUTH_STYLE, label="true path")]
    if recording.has_estimate:
        handles.append(Line2D([], [], **plot.ESTIMATE_STYLE, marker="o", mfc="none", label="estimate (circle: now)"))
    if recording.has_odometry:
        handles.append(Line2D([], [], **plot.ODOMETRY_STYLE, label="odometry (measured)"))
    if len(recording.particles):
        handles.append(Line2D([], [], color=plot.PARTICLE_COLOUR, ls="none", marker=".", label="particles"))
    if uncertainty_ellipses(recording):
        handles.append(Line2D([], [], color=plot.ESTIMATE_COLOUR, lw=1.0, label="estimate, 2-sigma ellipse"))
    handles.append(Patch(facecolor=plot.ROBOT_COLOUR, alpha=0.4, edgecolor=plot.ROBOT_COLOUR, label="robot (now)"))
    if (recording.sensor_kind == DISTANCE_SENSOR).any():
        handles.append(Line2D([], [], color=plot.RAY_COLOUR, lw=1.5, label="sensor ray"))
    if (recording.sensor_kind == LINE_SENSOR).any():
        handles.append(Line2D([], [], color="black", marker="o", mfc="white", ls="none",
                              label="line sensor (black: on tape)"))
    if recording.wall_contact.any():
        handles.append(Line2D([], [], color=plot.CONTACT_COLOUR, marker="o", mfc="none", ls="none", ms=9,
                              label="wall contact"))
    return handles


def _frames(recording: Recording, fps: float, speedup: float, width_px: int, title: str | None) -> tuple[FrameRenderer, Iterator[Any]]:
    times = frame_times(recording, fps, speedup)
    if isinstance(recording, ArenaRecording):  # several robots, each in its colour with its name
        from kestrix.viz.arena_pictures import ArenaFrameRenderer

        renderer: Any = ArenaFrameRenderer(recording, width_px, title)
    else:
        renderer = FrameRenderer(recording, width_px, title)
    suffix = f"  (×{speedup:g})" if speedup != 1 else ""
    return renderer, (renderer.frame(t, suffix) for t in times)


def render_gif(recording: Recording, path: str | os.PathLike[str], *, fps: float = 10.0, speedup: float = 1.0,
               width_px: int = 720, title: str | None = None) -> Path:
    """Writes an animated GIF: one frame every ``speedup / fps`` simulated seconds, played at ``fps``."""
    _require_drawing()
    path = check_output_path(path)
    renderer, frames = _frames(recording, fps, speedup, width_px, title)
    palette = _palette(renderer.background)
    from PIL import Image

    quantized = (frame.quantize(palette=palette, dither=Image.Dither.NONE) for frame in frames)
    with atomic_output(path) as stream:
        write_gif(stream, quantized, int(round(1000 / fps)))
    return path


def write_gif(stream: Any, frames: Iterator[Any], duration_ms: int) -> None:
    """Writes palette frames (all with one palette) as a looping GIF, one frame at a time.

    Only the frame being written and the one before it are held, so memory stays the same
    whatever the number of frames. Each frame after the first stores only the box in which it
    differs from the one before; a frame equal to the one before lengthens that one instead.
    """
    from PIL import GifImagePlugin

    previous = pending = None  # pending: the last frame read, written once its duration is known
    for frame in frames:
        if previous is None:
            header, _ = GifImagePlugin.getheader(frame, info={"loop": 0, "optimize": False, "duration": duration_ms})
            stream.write(b"".join(header))
            pending = [frame, (0, 0, *frame.size), duration_ms]
        else:
            box = _changed_box(previous, frame)
            if box is None:
                pending[2] += duration_ms
                continue
            _write_frame(stream, *pending)
            pending = [frame, box, duration_ms]
        previous = frame
    if pending is None:
        raise ValueError("an animation needs at least one frame")
    _write_frame(stream, *pending)
    stream.write(b";")


def _changed_box(previous: Any, frame: Any) -> tuple[int, int, int, int] | None:
    """The box (left, top, right, bottom) of the pixels whose palette index changed; None if none did."""
    changed = np.asarray(previous) != np.asarray(frame)
    if not changed.any():
        return None
    rows, columns = np.flatnonzero(changed.any(axis=1)), np.flatnonzero(changed.any(axis=0))
    return int(columns[0]), int(rows[0]), int(columns[-1]) + 1, int(rows[-1]) + 1


def _write_frame(stream: Any, frame: Any, box: tuple[int, int, int, int], duration_ms: int) -> None:
    from PIL import GifImagePlugin

    part = frame if box == (0, 0, *frame.size) else frame.crop(box)
    for chunk in GifImagePlugin.getdata(part, offset=box[:2], duration=duration_ms):
        stream.write(chunk)


def _palette(background: Any) -> Any:
    """One palette for every frame: the background's colours plus those of the moving parts."""
    from PIL import Image

    moving = [TRUTH, ESTIMATE, PARTICLE, ROBOT, RAY, CONTACT, INK, PAPER, (190, 212, 230), (200, 180, 210)]
    swatch = Image.new("RGB", (len(moving) * 8, 8))
    for n, colour in enumerate(moving):
        swatch.paste(colour, (n * 8, 0, n * 8 + 8, 8))
    sheet = Image.new("RGB", (background.width, background.height + 8 * 40), PAPER)
    sheet.paste(background, (0, 0))
    for row in range(40):  # weigh the moving colours so the quantizer keeps each of them
        sheet.paste(swatch, (0, background.height + row * 8))
    return sheet.quantize(colors=128, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)


def render_mp4(recording: Recording, path: str | os.PathLike[str], *, fps: float = 30.0, speedup: float = 1.0,
               width_px: int = 720, title: str | None = None) -> Path:
    """Writes an H.264 MP4 through the ffmpeg that imageio-ffmpeg provides."""
    _require_drawing()
    imageio_ffmpeg = require("imageio_ffmpeg", "Writing an MP4", "imageio-ffmpeg")
    path = check_output_path(path)
    try:
        imageio_ffmpeg.get_ffmpeg_exe()
    except RuntimeError as error:
        raise MissingExtraError(f"Writing an MP4 needs an ffmpeg program: {error}") from error
    renderer, frames = _frames(recording, fps, speedup, width_px, title)
    writer = imageio_ffmpeg.write_frames(str(path), renderer.size, fps=fps, codec="libx264", pix_fmt_in="rgb24",
                                         pix_fmt_out="yuv420p", macro_block_size=16, ffmpeg_log_level="error")
    writer.send(None)
    try:
        for frame in frames:
            writer.send(frame.tobytes())
    finally:
        writer.close()
    return path
