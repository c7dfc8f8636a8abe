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


@pytest.fixture
def spawn_python(workdir):
    """Starts a Python snippet in a fresh interpreter inside the test's working directory."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))

    def spawn(code, *args):
        return subprocess.Popen([sys.executable, "-c", code, *map(str, args)], cwd=workdir, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    return spawn


@pytest.fixture
def run_python(spawn_python):
    """Runs a snippet to its end; returns (exit code, stdout, stderr)."""

    def run(code, *args, timeout=60):
        process = spawn_python(code, *args)
        try:
            stdout, stderr = process.communicate(timeout=timeout)
        finally:
            process.kill()
        return process.returncode, stdout, stderr

    return run
