"""The demo's command line as a newcomer meets it: bounds, odd folders, wrong scenes, the printed hint."""
import os
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

from kestrix import demo

SCENE = Path(__file__).resolve().parents[2] / "scenes" / "line_course.ftmap"


def run_demo(cwd, *arguments, timeout=120):
    return subprocess.run([sys.executable, "-m", "kestrix.demo", *arguments], capture_output=True, text=True,
                          timeout=timeout, cwd=cwd)


@pytest.mark.parametrize(("seconds", "speedup", "faults"), [
    (30.0, 4.0, []),
    (600.0, 0.1, []),
    (1e-9, 100.0, []),
    (0.0, 4.0, ["--seconds 0"]),
    (-1.0, 4.0, ["--seconds -1"]),
    (float("nan"), 4.0, ["--seconds nan"]),
    (float("inf"), 4.0, ["--seconds inf"]),
    (600.5, 4.0, ["--seconds 600.5"]),
    (1e9, 4.0, ["--seconds 1e+09"]),
    (30.0, 1e-6, ["--speedup 1e-06"]),
    (30.0, float("nan"), ["--speedup nan"]),
    (30.0, 101.0, ["--speedup 101"]),
    (float("nan"), 0.0, ["--seconds nan", "--speedup 0"]),
])
def test_numbers_outside_their_bounds_are_named(seconds, speedup, faults):
    assert demo.number_faults(seconds, speedup) == faults


@pytest.mark.parametrize("value", ["nan", "inf", "0", "-1", "1e9"])
def test_out_of_bounds_seconds_are_refused_before_anything_is_written(value, tmp_path):
    result = run_demo(tmp_path, "--workdir", "out", "--seconds", value)
    assert result.returncode == 2
    error = result.stderr.strip().splitlines()[-1]
    assert error.startswith("python -m kestrix.demo: error: --seconds and --speedup must be positive and finite: "
                            "--seconds above 0 and at most 600, --speedup 0.1 to 100; got --seconds ")
    assert "Traceback" not in result.stderr and not (tmp_path / "out").exists()


def test_help_states_the_bounds_and_the_scenes(tmp_path):
    result = run_demo(tmp_path, "--help")
    assert result.returncode == 0
    text = " ".join(result.stdout.split())
    assert "a shipped scene (corridor, line_course) or the path of a map file" in text
    assert "the shipped empty_table is refused: no painted line running in +x" in text
    assert "above 0 and at most 600 (default 30)" in text
    assert "0.1 to 100 (default 4)" in text


@pytest.mark.parametrize("scene", ["corridoor", "line_course.ftmap", "maps/mine.ftmap"])
def test_a_wrong_scene_lists_the_shipped_scenes_it_can_drive(scene, tmp_path):
    result = run_demo(tmp_path, "--workdir", "out", "--scene", scene)
    assert result.returncode == 1
    assert result.stderr.count("\n") == 1 and "Traceback" not in result.stderr
    assert result.stderr.startswith("demo: ") and f"{scene}: cannot open map file" in result.stderr
    assert result.stderr.rstrip().endswith("shipped scenes it can drive: corridor, line_course")
    assert not (tmp_path / "out").exists()


def odd_workdirs(tmp_path):
    a_file = tmp_path / "a_file"
    a_file.write_text("mine")
    return {"missing under /proc": "/proc/x", "an unwritable folder": "/proc", "a file": str(a_file),
            "a folder under a file": str(a_file / "sub")}


@pytest.mark.parametrize("case", ["missing under /proc", "an unwritable folder", "a file", "a folder under a file"])
def test_an_unusable_workdir_is_one_line(case, tmp_path):
    workdir = odd_workdirs(tmp_path)[case]
    result = run_demo(tmp_path, "--workdir", workdir, "--scene", str(SCENE), "--seconds", "1")
    assert result.returncode == 1
    assert result.stderr.startswith(f"demo: cannot use --workdir {workdir} as the work folder: ")
    assert result.stderr.count("\n") == 1 and "Traceback" not in result.stderr
    assert result.stdout == ""
    assert (tmp_path / "a_file").read_text() == "mine"


def test_the_printed_viz_command_runs_as_printed_from_another_folder(tmp_path):
    start, elsewhere = tmp_path / "start", tmp_path / "elsewhere"
    start.mkdir()
    elsewhere.mkdir()
    result = run_demo(start, "--workdir", "out", "--scene", str(SCENE), "--seconds", "1")
    assert result.returncode == 0, result.stderr
    line = next(line for line in result.stdout.splitlines() if line.startswith("recording: "))
    recording = start / "out" / "demo_run.mcap"
    assert line.startswith(f"recording: {recording} (open it in Foxglove, or animate it: ") and line.endswith(")")
    command = line.split("animate it: ", 1)[1][:-1]
    # A shell elsewhere, without this session's PYTHONPATH: what a user has after the demo.
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    shown = subprocess.run(["bash", "-c", command], capture_output=True, text=True, timeout=300, cwd=elsewhere,
                           env=environment)
    assert shown.returncode == 0, f"{command}\n{shown.stderr}"
    assert (start / "out" / "demo_run.gif").read_bytes()[:6] == b"GIF89a"
    words = shlex.split(command)
    if words[0].startswith("PYTHONPATH="):  # kestrix imported from a build tree, not installed
        words = words[1:]
    assert words[:3] == [sys.executable, "-m", "kestrix.viz"]
