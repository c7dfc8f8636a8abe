"""A robot recording (``kestrix.replay``) drawn as plots over time: motor commands, analog
readings, the odometry's position and heading, and where calls were dropped."""

from __future__ import annotations

import os
from pathlib import Path

import numpy as np

from kestrix.viz._deps import require
from kestrix.viz.paths import check_output_path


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


def plot_robot_recording(path: str | os.PathLike[str], png: str | os.PathLike[str], *, title: str | None = None,
                         dpi: int = 110) -> Path:
    """Draws the recording at ``path`` into ``png`` (a file cut short is drawn as far as it goes)."""
    from kestrix.replay import Call, read_recording

    output = check_output_path(png)
    recording = read_recording(path, allow_incomplete=True)
    require("matplotlib", "Drawing a robot recording")
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    events = recording.events
    start_ns = int(events["time_ns"][0]) if len(events) else 0
    figure, (motors, analog, odometry) = pyplot.subplots(3, 1, figsize=(8.0, 7.5), sharex=True)
    for port in range(4):
        writes = recording.of_call(Call.MOTOR_WRITE, port)
        if len(writes):
            motors.step(_seconds(writes, start_ns), writes["values"][:, 0], where="post", label=f"Motor({port})")
    motors.set_ylabel("motor command, %")
    for port in range(256):
        reads = recording.of_call(Call.ANALOG_READ, port)
        if len(reads):
            analog.plot(_seconds(reads, start_ns), reads["values"][:, 0], lw=1.0, label=f"read_analog({port})")
    analog.set_ylabel("analog reading (0 to 1023)")
    snapshots = recording.of_call(Call.ODOMETRY_READ)
    if len(snapshots):
        times = _seconds(snapshots, start_ns)
        odometry.plot(times, snapshots["values"][:, 0] * 100.0, label="odometry x, cm")
        odometry.plot(times, snapshots["values"][:, 1] * 100.0, label="odometry y, cm")
        heading = odometry.twinx()
        heading.plot(times, snapshots["values"][:, 2], color="tab:purple", lw=0.9, ls="--", label="heading, rad")
        heading.set_ylabel("heading, rad")
        heading.legend(loc="lower right", fontsize="small")
    odometry.set_ylabel("odometry position, cm")
    odometry.set_xlabel("recorded time, s")
    gaps = np.flatnonzero(np.diff(events["sequence"].astype(np.int64)) > 1)
    for axes in (motors, analog, odometry):
        for gap in gaps.tolist():
            axes.axvline((events["time_ns"][gap + 1] - start_ns) / 1e9, color="crimson", lw=0.8, alpha=0.6)
        if axes.get_legend_handles_labels()[0]:
            axes.legend(loc="best", fontsize="small", ncol=2)
        axes.grid(alpha=0.3)
    state = "complete" if recording.complete else "cut short"
    dropped = f", {recording.dropped} calls dropped (red lines)" if recording.dropped else ""
    figure.suptitle(title or f"robot recording {Path(path).name}: {len(events)} hal calls over "
                             f"{recording.duration_s:.2f} s, {state}{dropped}")
    figure.tight_layout()
    figure.savefig(output, dpi=dpi)
    pyplot.close(figure)
    return output
