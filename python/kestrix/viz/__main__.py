"""python -m kestrix.viz RUN.mcap --png out.png --gif out.gif [--mp4 out.mp4]: pictures of a recorded run."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

from kestrix.viz._deps import MissingExtraError, require
from kestrix.viz.files import load
from kestrix.viz.paths import check_output_path

PROG = "python -m kestrix.viz"
FPS_RANGE = (0.1, 100.0)  # a GIF's frame lasts whole hundredths of a second; below 0.1 fps a frame is a pause
SPEEDUP_RANGE = (0.01, 1000.0)
WIDTH_RANGE = (16, 7680)


def bounded(kind: type, low: float, high: float, unit: str):
    """An argparse type: a finite ``kind`` from ``low`` to ``high``, refused with the bounds stated."""
    def parse(text: str) -> float:
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected a number from {low:g} to {high:g} {unit}, got {text!r}") from None
        if not low <= value <= high:  # also false for NaN
            raise argparse.ArgumentTypeError(f"must be from {low:g} to {high:g} {unit}, got {text}")
        return value

    parse.__name__ = kind.__name__
    return parse


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Draw, animate or export a recorded kestrix run (an .mcap or .npz file written by "
                    "kestrix.viz.Recorder). Open the .mcap file itself in Foxglove to browse it.",
        epilog=f"example: {PROG} run.mcap --png run.png --gif run.gif --fps 10 --speedup 2")
    p.add_argument("recording", type=Path, help="the recorded run (.mcap or .npz)")
    p.add_argument("--png", type=Path, help="draw the map with the whole run over it into this PNG")
    p.add_argument("--gif", type=Path, help="animate the run into this GIF")
    p.add_argument("--mp4", type=Path, help="animate the run into this MP4 (needs ffmpeg, from imageio-ffmpeg)")
    p.add_argument("--npz", type=Path, help="export the run's arrays to this .npz file")
    p.add_argument("--csv", type=Path, help="export the per-step table to this CSV file")
    p.add_argument("--fps", type=bounded(float, *FPS_RANGE, "frames per second"), default=10.0,
                   help=f"frames per second of the animations, {FPS_RANGE[0]:g} to {FPS_RANGE[1]:g} (default 10)")
    p.add_argument("--speedup", type=bounded(float, *SPEEDUP_RANGE, "simulated seconds per second"), default=1.0,
                   help=f"simulated seconds per second of animation, {SPEEDUP_RANGE[0]:g} to {SPEEDUP_RANGE[1]:g} "
                        f"(default 1: real time)")
    p.add_argument("--width", type=bounded(int, *WIDTH_RANGE, "pixels"), default=720,
                   help=f"animation width in pixels, {WIDTH_RANGE[0]} to {WIDTH_RANGE[1]} (default 720)")
    p.add_argument("--times", type=float, nargs="+", metavar="T",
                   help="simulated times (s) at which the PNG shows robot, rays and particles")
    p.add_argument("--title", help="title of the picture and the animations")
    p.add_argument("--robot", help="of a robot recording of several robots, draw this robot only (default: one "
                                   "column per robot)")
    return p


def main(argv: list[str] | None = None) -> int:
    args = parser().parse_args(argv)
    outputs = [path for path in (args.png, args.gif, args.mp4, args.npz, args.csv) if path is not None]
    if not outputs:
        parser().error("nothing to do: give at least one of --png, --gif, --mp4, --npz, --csv")
    try:
        _require_extras(args)
        for path in outputs:
            check_output_path(path)
        if _robot_recording(args):
            return 0
        recording = _read(args.recording)
        _write(args, recording)
    except (MissingExtraError, OSError, ValueError) as error:
        print(f"{PROG}: error: {error}", file=sys.stderr)
        return 1
    return 0


def _require_extras(args: argparse.Namespace) -> None:
    """Fails before any reading or drawing when a package the outputs need is missing."""
    if args.recording.suffix.lower() == ".mcap":
        require("mcap", f"Reading {args.recording}")
    if args.png or args.gif or args.mp4:
        require("matplotlib", "Drawing a run")
    if args.gif or args.mp4:
        require("PIL", "Animating a run", "pillow")
    if args.mp4:
        require("imageio_ffmpeg", "Writing an MP4", "imageio-ffmpeg")


def _robot_recording(args: argparse.Namespace) -> bool:
    """Draws a robot recording (kestrix.replay) as plots over time; False for any other file."""
    from kestrix.viz.hal_plot import is_robot_recording, plot_robot_recording

    if not is_robot_recording(args.recording):
        if args.robot is not None:
            raise ValueError(f"{args.recording}: --robot picks a robot of a robot recording (kestrix.replay); this "
                             f"file is not one")
        return False
    if args.gif or args.mp4 or args.npz or args.csv:
        raise ValueError(f"{args.recording}: a robot recording of hal calls draws only as --png (open it in Foxglove "
                         f"to plot any channel)")
    print(f"picture: {plot_robot_recording(args.recording, args.png, title=args.title, robot=args.robot)}")
    return True


def _read(path: Path):
    if not path.is_file():
        raise FileNotFoundError(f"{path}: no such recording file")
    return load(path)


def _write(args: argparse.Namespace, recording) -> None:
    if args.png:
        from kestrix.viz.plot import plot_run

        plot_run(recording, png=args.png, times_s=args.times, title=args.title)
        print(f"picture: {args.png}")
    for path, render in ((args.gif, "render_gif"), (args.mp4, "render_mp4")):
        if path:
            from kestrix.viz import animate

            getattr(animate, render)(recording, path, fps=args.fps, speedup=args.speedup, width_px=args.width,
                                     title=args.title)
            print(f"animation: {path}")
    if args.npz:
        print(f"arrays: {recording.save_npz(args.npz)}")
    if args.csv:
        print(f"table: {recording.save_csv(args.csv)}")


if __name__ == "__main__":
    sys.exit(main())
