import os
import subprocess
import sys

import pytest

CALIBRATION_FILE = "kestix.calibration.yml"


@pytest.fixture(autouse=True)
def workdir(tmp_path, monkeypatch):
    """The store and the logging resolve their files against the working directory."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def calibration_file(workdir):
    return workdir / CALIBRATION_FILE


def python_env():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return env


@pytest.fixture
def run_python(workdir):
    """Runs a Python snippet in a fresh interpreter inside the test's working directory."""

    def run(code, timeout=60):
        return subprocess.run([sys.executable, "-c", code], cwd=workdir, env=python_env(),
                              capture_output=True, text=True, timeout=timeout)

    return run
