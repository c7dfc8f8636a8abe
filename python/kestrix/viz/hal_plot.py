"""A robot recording (``kestrix.replay``) drawn as plots over time: motor commands, analog
readings, the odometry's position and heading, and where calls were dropped; one column of
these per robot in a recording of several robots, on one time axis."""

from __future__ import annotations

import os
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np

from kestrix.viz._deps import require
from kestrix.viz.paths import check_output_path

if TYPE_CHECKING:
    from kestrix.replay import HalRecording


def is_robot_recording(path: str | os.PathLike[str]) -> bool:
    """True when ``path`` is an MCAP file whose first metadata record marks a robot recording."""
    from kestrix.replay.files import METADATA_NAME

    try:
        with open(path, "rb") as stream:
            head = stream.read(4096)
    except OSError:
        return False
    return head.startswith(b"\x89MCAP") and METADATA_NAME.encode() in head


def _seconds(records: np.ndarray, start_ns: int) -> np.ndarray:
    return (records["time_ns"] - start_ns) / 1e9


def _recordings(path: str | os.PathLike[str], robot: str | None) -> list[HalRecording]:
    """The recordings to draw: ``robot``'s, else every robot's of a file of several, else the one robot's."""
    from kestrix.replay import read_recording, read_robot_recordings, recorded_robots

    if robot is None and recorded_robots(path):
        return list(read_robot_recordings(path, allow_incomplete=True).values())
    return [read_recording(path, allow_incomplete=True, robot=robot)]


def _draw_motors(axes: Any, recording: HalRecording, start_ns: int) -> None:
    from kestrix.replay import Call

    for port in range(4):
        writes = recording.of_call(Call.MOTOR_WRITE, port)
        if len(writes):
            axes.step(_seconds(writes, start_ns), writes["values"][:, 0], where="post", label=f"Motor({port})")


def _draw_analog(axes: Any, recording: HalRecording, start_ns: int) -> None:
    from kestrix.replay import Call

    for port in range(256):
        reads = recording.of_call(Call.ANALOG_READ, port)
        if len(reads):
            axes.plot(_seconds(reads, start_ns), reads["values"][:, 0], lw=1.0, label=f"read_analog({port})")


def _draw_odometry(axes: Any, recording: HalRecording, start_ns: int, several: bool) -> None:
    from kestrix.replay import Call

    snapshots = recording.of_call(Call.ODOMETRY_READ)
    if not len(snapshots):
        if several:  # beside robots that have odometry: say why this panel is empty
            axes.text(0.5, 0.5, "no odometry reads", transform=axes.transAxes, ha="center", va="center",
                      color="0.4")
            axes.set_yticks([])
        return
    times = _seconds(snapshots, start_ns)
    axes.plot(times, snapshots["values"][:, 0] * 100.0, label="odometry x, cm")
    axes.plot(times, snapshots["values"][:, 1] * 100.0, label="odometry y, cm")
    heading = axes.twinx()
    heading.plot(times, snapshots["values"][:, 2], color="tab:purple", lw=0.9, ls="--", label="heading, rad")
    heading.set_ylabel("heading, rad")
    heading.legend(loc="lower right", fontsize="small")


def _mark_drops(column: Any, recording: HalRecording, start_ns: int) -> None:
    """A red line wherever the robot's sequence numbers skip (calls dropped there)."""
    events = recording.events
    gaps = np.flatnonzero(np.diff(events["sequence"].astype(np.int64)) > 1)
    for axes in column:
        for gap in gaps.tolist():
            axes.axvline((events["time_ns"][gap + 1] - start_ns) / 1e9, color="crimson", lw=0.8, alpha=0.6)
        if axes.get_legend_handles_labels()[0]:
            axes.legend(loc="best", fontsize="small", ncol=2)
        axes.grid(alpha=0.3)


def _title(path: str | os.PathLike[str], recordings: list[HalRecording]) -> str:
    calls = sum(len(recording.events) for recording in recordings)
    duration_s = max(recording.duration_s for recording in recordings)
    state = "complete" if recordings[0].complete else "cut short"
    dropped = sum(recording.dropped for recording in recordings)
    drops = f", {dropped} calls dropped (red lines)" if dropped else ""
    robots = f" of {len(recordings)} robots" if len(recordings) > 1 else ""
    if len(recordings) == 1 and recordings[0].robots:
        robots = f", robot {recordings[0].robot!r} of {len(recordings[0].robots)}"
    return f"robot recording {Path(path).name}{robots}: {calls} hal calls over {duration_s:.2f} s, {state}{drops}"


def plot_robot_recording(path: str | os.PathLike[str], png: str | os.PathLike[str], *, title: str | None = None,
                         dpi: int = 110, robot: str | None = None) -> Path:
    """Draws the recording at ``path`` into ``png`` (a file cut short is drawn as far as it goes).

    A recording of several robots is drawn one column per robot, headed by its name in its arena
    colour, on one time axis; ``robot`` draws that robot alone (``ValueError`` naming the robots
    the file holds when it has no such robot).
    """
    from kestrix.viz.arena_mcap import robot_colour

    output = check_output_path(png)
    recordings = _recordings(path, robot)
    require("matplotlib", "Drawing a robot recording")
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    starts = [int(recording.events["time_ns"][0]) for recording in recordings if len(recording.events)]
    start_ns = min(starts) if starts else 0  # one clock for all the robots of a file
    columns = len(recordings)
    figure, grid = pyplot.subplots(3, columns, figsize=(8.0 if columns == 1 else 5.2 * columns, 7.5), sharex=True,
                                   squeeze=False)
    for column, recording in enumerate(recordings):
        motors, analog, odometry = grid[:, column]
        _draw_motors(motors, recording, start_ns)
        _draw_analog(analog, recording, start_ns)
        _draw_odometry(odometry, recording, start_ns, several=bool(recording.robots))
        _mark_drops(grid[:, column], recording, start_ns)
        odometry.set_xlabel("recorded time, s")
        if recording.robot in recording.robots:  # one of several robots: its name in its arena colour
            motors.set_title(str(recording.robot), color=robot_colour(recording.robots.index(recording.robot)),
                             fontweight="bold")
    first = grid[:, 0]
    first[0].set_ylabel("motor command, %")
    first[1].set_ylabel("analog reading (0 to 1023)")
    first[2].set_ylabel("odometry position, cm")
    figure.suptitle(title or _title(path, recordings))
    figure.tight_layout()
    figure.savefig(output, dpi=dpi)
    pyplot.close(figure)
    return output
