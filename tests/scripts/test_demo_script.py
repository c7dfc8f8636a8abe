"""scripts/demo.sh installs what the demo needs and nothing more, and keeps its build folder.

The script runs against stand-ins: a virtual environment whose python notes every ``-m``
command (pip, the demo) instead of running it, and a dpkg-query that finds every Debian package.
"""
import os
import re
import shlex
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PYPROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text())


def requirement_names(lines):
    """Package names of requirement lines, lower case, without versions, extras or comments."""
    names = set()
    for line in lines:
        line = line.split("#")[0].strip()
        if line and not line.startswith("-"):
            names.add(re.match(r"[A-Za-z0-9_.-]+", line).group().lower().replace("_", "-"))
    return names


@pytest.fixture
def noted_demo_run(tmp_path):
    """Runs scripts/demo.sh against the stand-ins; returns the ``-m`` commands its python got."""
    tools, venv, log = tmp_path / "tools", tmp_path / "venv", tmp_path / "commands.txt"
    tools.mkdir()
    (venv / "bin").mkdir(parents=True)
    (venv / "pyvenv.cfg").write_text("home = /usr/bin\n")
    scripts = {
        tools / "dpkg-query": "echo 'install ok installed'\n",
        tools / "sudo": "echo 'sudo must not run' >&2; exit 97\n",
        tools / "apt-get": "echo 'apt-get must not run' >&2; exit 97\n",
        venv / "bin" / "python": (f"if [[ $1 == -m ]]; then printf '%s\\n' \"$*\" >>{shlex.quote(str(log))}; exit 0; fi\n"
                                  f"exec {shlex.quote(sys.executable)} \"$@\"\n"),
    }
    for path, body in scripts.items():
        path.write_text("#!/usr/bin/env bash\n" + body)
        path.chmod(0o755)
    environment = {**os.environ, "PATH": f"{tools}:{os.environ['PATH']}", "PYTHON": sys.executable,
                   "KESTRIX_VENV": str(venv)}
    result = subprocess.run(["bash", str(ROOT / "scripts" / "demo.sh"), "--seconds", "5"], capture_output=True,
                            text=True, timeout=120, env=environment)
    assert result.returncode == 0, result.stdout + result.stderr
    return [shlex.split(line) for line in log.read_text().splitlines()]


def test_demo_installs_the_build_tools_and_the_demo_extra_only(noted_demo_run):
    installs = [command[3:] for command in noted_demo_run if command[:3] == ["-m", "pip", "install"]]
    assert len(installs) == 2, noted_demo_run
    tool_list = installs[0][installs[0].index("-r") + 1]
    assert installs[1][-1] == ".[demo]"
    assert noted_demo_run[-1] == ["-m", "kestrix.demo", "--workdir", "demo_out", "--seconds", "5"]
    # The build tools are those of the wheel build and nothing of the developer tool set.
    build_tools = requirement_names((ROOT / tool_list).read_text().splitlines())
    assert build_tools == requirement_names(PYPROJECT["build-system"]["requires"]) | {"cmake", "ninja"}


def config_settings(arguments):
    return dict(argument.split("=", 1)[1].split("=", 1) for argument in arguments
                if argument.startswith("--config-settings="))


def build_dir(settings):
    reader = pytest.importorskip("scikit_build_core.settings.skbuild_read_settings")
    return reader.SettingsReader(PYPROJECT, settings, state="wheel").settings.build_dir


def test_a_plain_pip_install_builds_out_of_the_tree_and_the_demo_in_it(noted_demo_run):
    assert build_dir({}) == ""  # scikit-build-core then builds in a temporary folder
    demo_install = next(command for command in noted_demo_run if command[-1] == ".[demo]")
    assert build_dir(config_settings(demo_install)) == "build/wheel-{wheel_tag}"
