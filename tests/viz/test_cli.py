"""python -m kestrix.viz: outputs, and clear errors without a traceback on bad files."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest
from PIL import Image

from kestrix.viz import save


def run_cli(*args, timeout=120):
    env = dict(os.environ, MPLBACKEND="Agg")
    return subprocess.run([sys.executable, "-m", "kestrix.viz", *map(str, args)], capture_output=True, text=True,
                          timeout=timeout, env=env)


def test_help_names_the_outputs():
    done = run_cli("--help")
    assert done.returncode == 0
    for option in ("--png", "--gif", "--mp4", "--npz", "--csv", "--fps", "--speedup"):
        assert option in done.stdout


def test_png_and_gif_from_a_recording(recorded, tmp_path):
    recording = save(recorded, tmp_path / "run.mcap")
    done = run_cli(recording, "--png", tmp_path / "out.png", "--gif", tmp_path / "out.gif", "--fps", "5",
                   "--width", "320", "--npz", tmp_path / "out.npz")
    assert done.returncode == 0, done.stderr
    with Image.open(tmp_path / "out.gif") as gif:
        assert gif.n_frames == 15  # t = 0.2, 0.4, ..., 3.0 s: the run's steps are at 0.02 ... 3.0 s
    assert (tmp_path / "out.png").stat().st_size > 10_000


def truncated(tmp_path, recorded):
    whole = save(recorded, tmp_path / "whole.mcap").read_bytes()
    path = tmp_path / "cut.mcap"
    path.write_bytes(whole[: len(whole) // 2])
    return path


def foreign(tmp_path, recorded):
    path = tmp_path / "notes.mcap"
    path.write_text("these are not the bytes of an MCAP file\n" * 20)
    return path


def empty(tmp_path, recorded):
    path = tmp_path / "empty.mcap"
    path.write_bytes(b"")
    return path


def missing(tmp_path, recorded):
    return tmp_path / "nowhere.mcap"


def bad_npz(tmp_path, recorded):
    path = tmp_path / "run.npz"
    path.write_bytes(b"PK\x03\x04 broken zip")
    return path


@pytest.mark.parametrize("make_bad", [truncated, foreign, empty, missing, bad_npz])
def test_a_bad_recording_gives_a_clear_error(recorded, tmp_path, make_bad):
    bad = make_bad(tmp_path, recorded)
    done = run_cli(bad, "--png", tmp_path / "out.png")
    assert done.returncode == 1
    assert str(bad) in done.stderr
    assert "Traceback" not in done.stderr
    assert not (tmp_path / "out.png").exists()


def test_an_output_in_a_missing_folder_is_named(recorded, tmp_path):
    recording = save(recorded, tmp_path / "run.mcap")
    target = tmp_path / "no" / "such" / "out.gif"
    done = run_cli(recording, "--gif", target)
    assert done.returncode == 1 and str(target) in done.stderr and "Traceback" not in done.stderr


def test_nothing_to_do_is_a_usage_error(recorded, tmp_path):
    done = run_cli(save(recorded, tmp_path / "run.mcap"))
    assert done.returncode == 2 and "nothing to do" in done.stderr
