"""Helpers shared by the sweep tests: test programs, scenario files and the command line."""

import csv
import os
import subprocess
import sys
from pathlib import Path

import pytest

PROGRAMS = Path(__file__).with_name("programs.py")


def program_reference(name):
    """The reference 'path/programs.py:name' of a test program."""
    return f"{PROGRAMS}:{name}"


def write_scenarios(path, header, *rows):
    """A scenario CSV file with the header row and rows given; returns its path."""
    with open(path, "w", newline="", encoding="utf-8") as file:
        writer = csv.writer(file)
        writer.writerow(header)
        writer.writerows(rows)
    return path


def read_rows(path):
    with open(path, newline="", encoding="utf-8") as file:
        return list(csv.DictReader(file))


def cli_environment(**extra):
    return dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), **extra)


def run_cli(*arguments, timeout=240, cwd=None):
    """Runs `python -m kestrix.sweep` with the arguments given, in a subprocess with a timeout."""
    return subprocess.run([sys.executable, "-m", "kestrix.sweep", *map(str, arguments)], capture_output=True,
                          text=True, timeout=timeout, env=cli_environment(), cwd=cwd, check=False)


@pytest.fixture
def sweep():
    """The helpers above, as one object: sweep.program(name), sweep.scenarios(path, header, *rows),
    sweep.rows(path), sweep.cli(*arguments)."""
    class Helpers:
        program = staticmethod(program_reference)
        scenarios = staticmethod(write_scenarios)
        rows = staticmethod(read_rows)
        cli = staticmethod(run_cli)
        environment = staticmethod(cli_environment)

    return Helpers
