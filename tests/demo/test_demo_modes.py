"""The demo's default lockstep run is reproducible; --realtime keeps the paced mode."""
import subprocess
import sys
from pathlib import Path

SCENE = Path(__file__).resolve().parents[2] / "scenes" / "line_course.ftmap"


def demo_output(tmp_path, name, *extra):
    result = subprocess.run(
        [sys.executable, "-m", "kestrix.demo", "--scene", str(SCENE), "--workdir", str(tmp_path / name), *extra],
        capture_output=True, text=True, timeout=120, cwd=tmp_path,
    )
    assert result.returncode == 0, result.stderr
    # Log records carry the wall-clock time, artefact lines the work folder: the rest must match.
    workdir = str(tmp_path / name)
    return [line for line in result.stdout.splitlines() if not line.startswith("20") and workdir not in line]


def test_default_run_prints_the_same_figures_every_time(tmp_path):
    first = demo_output(tmp_path, "first", "--seconds", "10")
    second = demo_output(tmp_path, "second", "--seconds", "10")
    assert any("in lockstep (simulated time)" in line for line in first)
    report = next(line for line in first if line.startswith("estimate against ground truth over 100 samples"))
    assert float(report.split("mean position error ")[1].split(" cm")[0]) < 5.0
    assert first == second


def test_realtime_mode_paces_with_the_worker(tmp_path):
    output = demo_output(tmp_path, "paced", "--realtime", "--seconds", "2", "--speedup", "4")
    assert any("paced at 4x real time" in line for line in output)
    report = next(line for line in output if line.startswith("estimate against ground truth over 20 samples"))
    assert float(report.split("mean position error ")[1].split(" cm")[0]) < 5.0
