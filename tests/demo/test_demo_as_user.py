"""The demo as a user starts it: no arguments, shipped scenes by name, missing extras named up front."""
import subprocess
import sys

import pytest

from kestrix import scenes

HIDE_PACKAGES = "import sys; sys.modules['matplotlib'] = sys.modules['mcap'] = None; "


def run_demo(tmp_path, *arguments, prelude=""):
    code = f"{prelude}import sys; from kestrix.demo import main; sys.exit(main(sys.argv[1:]))"
    return subprocess.run([sys.executable, "-c", code, "--workdir", str(tmp_path / "out"), "--seconds", "2", *arguments],
                          capture_output=True, text=True, timeout=120, cwd=tmp_path)


def test_without_scene_it_drives_the_line_course(tmp_path):
    result = run_demo(tmp_path)
    assert result.returncode == 0, result.stderr
    assert "driving line_course.ftmap for 2 s" in result.stdout
    assert (tmp_path / "out" / "demo_run.png").is_file()


@pytest.mark.parametrize("name", scenes.names())
def test_every_shipped_scene_runs_or_is_refused_before_anything_happens(name, tmp_path):
    result = run_demo(tmp_path, "--scene", name)
    if result.returncode == 0:
        assert f"driving {name}.ftmap" in result.stdout
        return
    assert result.returncode == 1
    assert f"demo: {name}.ftmap has no painted line running in +x" in result.stderr
    assert "shipped scenes it can drive: corridor, line_course" in result.stderr
    assert result.stdout == "" and not (tmp_path / "out").exists()


def test_empty_table_is_the_shipped_scene_refused(tmp_path):
    assert run_demo(tmp_path, "--scene", "empty_table").returncode == 1


def test_missing_demo_packages_are_named_before_the_run(tmp_path):
    result = run_demo(tmp_path, prelude=HIDE_PACKAGES)
    assert result.returncode == 1
    assert "demo: the recording and the picture of the run need the Python packages mcap, matplotlib" in result.stderr
    assert "pip install 'kestrix[demo]'" in result.stderr
    assert result.stdout == "" and not (tmp_path / "out").exists()
