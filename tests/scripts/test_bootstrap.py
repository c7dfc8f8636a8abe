"""scripts/bootstrap.sh refuses an interpreter it cannot use before it touches the virtual environment."""
import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


@pytest.mark.parametrize("python", ["/bin/false", "/no/such/python3"])
def test_unusable_python_override_is_named(python, tmp_path):
    venv = tmp_path / "venv"
    result = subprocess.run(["bash", str(ROOT / "scripts" / "bootstrap.sh")], capture_output=True, text=True, timeout=120,
                            env={**os.environ, "PYTHON": python, "KESTRIX_VENV": str(venv)})
    assert result.returncode == 1
    assert f"bootstrap: PYTHON={python} is not a Python 3.11 or newer" in result.stderr
    assert not venv.exists()


def test_a_folder_that_is_no_virtual_environment_is_left_alone(tmp_path):
    folder = tmp_path / "not-a-venv"
    folder.mkdir()
    (folder / "keep.txt").write_text("mine")
    result = subprocess.run(["bash", str(ROOT / "scripts" / "bootstrap.sh")], capture_output=True, text=True, timeout=120,
                            env={**os.environ, "KESTRIX_VENV": str(folder)})
    assert result.returncode == 1
    assert f"bootstrap: {folder} exists and is not a virtual environment" in result.stderr
    assert (folder / "keep.txt").read_text() == "mine"


@pytest.mark.parametrize("package_set", ["tests", "../requirements-dev.txt", ""])
def test_an_unknown_package_set_is_named_before_anything_is_set_up(package_set, tmp_path):
    venv = tmp_path / "venv"
    result = subprocess.run(["bash", str(ROOT / "scripts" / "bootstrap.sh"), package_set], capture_output=True,
                            text=True, timeout=120, env={**os.environ, "KESTRIX_VENV": str(venv)})
    assert result.returncode == 2
    assert result.stderr == (f"bootstrap: unknown package set '{package_set}'; use 'dev' (developer tools) or "
                             "'build' (build tools only)\n")
    assert result.stdout == "" and not venv.exists()
