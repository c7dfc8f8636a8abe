"""python -m kestrix.viz draws a robot recording, a cut one included, and refuses what it cannot make of it."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from kestrix import hal
from kestrix.replay import record


def run_cli(*args: object) -> subprocess.CompletedProcess[str]:
    env = dict(os.environ, MPLBACKEND="Agg")
    return subprocess.run([sys.executable, "-m", "kestrix.viz", *map(str, args)], capture_output=True, text=True,
                          timeout=120, env=env)


@pytest.fixture
def recording(tmp_path: Path) -> Path:
    """Motor ramps and analog reads on a simulated clock of 10 ms steps."""
    path = tmp_path / "ramps.mcap"
    with record(path) as session:
        motor = hal.Motor(0)
        for step in range(200):
            session.set_time(step * 0.01)
            motor.set_speed(step % 100)
            hal.read_analog(step % 3)
    return path


def test_a_robot_recording_draws_into_a_png(recording: Path, tmp_path: Path) -> None:
    done = run_cli(recording, "--png", tmp_path / "calls.png")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == f"picture: {tmp_path / 'calls.png'}"
    with Image.open(tmp_path / "calls.png") as picture:
        pixels = np.asarray(picture.convert("RGB"))
    # Something is drawn in the plot colours (not only axes and text).
    assert (np.abs(pixels.astype(int) - (31, 119, 180)).sum(axis=2) < 30).sum() > 500


def test_a_cut_recording_still_draws(recording: Path, tmp_path: Path) -> None:
    cut = tmp_path / "cut.mcap"
    cut.write_bytes(recording.read_bytes()[: recording.stat().st_size * 2 // 3])
    done = run_cli(cut, "--png", tmp_path / "cut.png")
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "cut.png").stat().st_size > 10_000


def test_other_outputs_of_a_robot_recording_are_refused_clearly(recording: Path, tmp_path: Path) -> None:
    done = run_cli(recording, "--gif", tmp_path / "calls.gif")
    assert done.returncode == 1
    assert done.stderr.strip() == (f"python -m kestrix.viz: error: {recording}: a robot recording of hal calls draws "
                                   f"only as --png (open it in Foxglove to plot any channel)")
    assert "Traceback" not in done.stderr and not (tmp_path / "calls.gif").exists()
