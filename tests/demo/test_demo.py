"""The demo runs end to end in a child process and leaves its artefacts in its work folder."""
import subprocess
import sys
from pathlib import Path

import yaml

SCENE = Path(__file__).resolve().parents[2] / "scenes" / "line_course.ftmap"


def run_demo(tmp_path, *extra):
    return subprocess.run(
        [sys.executable, "-m", "kestrix.demo", "--scene", str(SCENE), "--workdir", str(tmp_path / "out"), *extra],
        capture_output=True, text=True, timeout=90, cwd=tmp_path,
    )


def test_short_run_reports_error_and_draws(tmp_path):
    result = run_demo(tmp_path, "--seconds", "3", "--speedup", "6")
    assert result.returncode == 0, result.stderr
    assert "calibration: white reads 1023, black reads 0" in result.stdout
    report = next(line for line in result.stdout.splitlines() if line.startswith("estimate against ground truth"))
    mean_error_cm = float(report.split("mean position error ")[1].split(" cm")[0])
    assert mean_error_cm < 5.0
    picture = tmp_path / "out" / "demo_run.png"
    assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    stored = yaml.safe_load((tmp_path / "out" / "kestix.calibration.yml").read_text())
    assert set(stored["root"]["ir-calibration"]["demo"]) == {"white_tresh", "black_tresh"}


def test_bad_arguments_are_named(tmp_path):
    result = run_demo(tmp_path, "--seconds", "0")
    assert result.returncode == 2 and "--seconds and --speedup must be positive" in result.stderr
    missing = subprocess.run(
        [sys.executable, "-m", "kestrix.demo", "--scene", str(tmp_path / "nope.ftmap")],
        capture_output=True, text=True, timeout=60, cwd=tmp_path,
    )
    assert missing.returncode == 1 and "nope.ftmap: cannot open map file" in missing.stderr
    assert "Traceback" not in missing.stderr
