"""python -m kestrix.viz refuses animation numbers it cannot honour, stating the bounds, before any work."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

from kestrix.viz import save


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "kestrix.viz", *map(str, args)], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, MPLBACKEND="Agg"))


@pytest.mark.parametrize("option, value, bounds", [
    ("--fps", "nan", "from 0.1 to 100 frames per second"),
    ("--fps", "inf", "from 0.1 to 100 frames per second"),
    ("--fps", "1e-9", "from 0.1 to 100 frames per second"),
    ("--fps", "1e9", "from 0.1 to 100 frames per second"),
    ("--fps", "ten", "from 0.1 to 100 frames per second"),
    ("--speedup", "1e-6", "from 0.01 to 1000 simulated seconds per second"),
    ("--speedup", "-2", "from 0.01 to 1000 simulated seconds per second"),
    ("--speedup", "nan", "from 0.01 to 1000 simulated seconds per second"),
    ("--width", "8", "from 16 to 7680 pixels"),
    ("--width", "100000", "from 16 to 7680 pixels"),
])
def test_out_of_range_numbers_are_usage_errors_naming_the_bounds(recorded, tmp_path, option, value, bounds):
    recording = save(recorded, tmp_path / "run.mcap")
    done = run_cli(recording, "--gif", tmp_path / "out.gif", option, value)
    assert done.returncode == 2, done.stderr
    assert f"argument {option}" in done.stderr and bounds in done.stderr and value in done.stderr
    assert "Traceback" not in done.stderr
    assert not (tmp_path / "out.gif").exists()


def test_numbers_in_range_that_would_make_too_many_frames_are_refused(tmp_path, circling):
    long_run = circling(5000.0, dt_s=50.0)
    path = save(long_run, tmp_path / "long.npz")
    done = run_cli(path, "--gif", tmp_path / "out.gif", "--fps", "100", "--speedup", "0.01")
    assert done.returncode == 1 and "more than 100000" in done.stderr and "raise the speedup" in done.stderr
    assert not (tmp_path / "out.gif").exists()
