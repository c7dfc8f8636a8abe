"""Pinned runs of several robots: the fixed runs of arena_runs.py end in the bits of arena_runs.json."""
import json
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).parent
SCRIPT = HERE / "arena_runs.py"
PINNED = json.loads((HERE / "arena_runs.json").read_text())
HOW_TO_UPDATE = ("If this change is meant to move runs, rewrite the pins with "
                 "`PYTHONPATH=build/dev/python .venv/bin/python tests/determinism/arena_runs.py --update` "
                 "and say in CHANGELOG.md which runs moved and why.")


@pytest.fixture(scope="module")
def digests():
    # A process of its own, as the other pinned runs: a crash or a hang there fails this test only.
    result = subprocess.run([sys.executable, str(SCRIPT)], capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_the_pins_cover_exactly_the_runs(digests):
    assert sorted(digests) == sorted(PINNED)


@pytest.mark.parametrize("run", sorted(PINNED))
def test_run_ends_in_its_pinned_bits(digests, run):
    assert digests[run] == PINNED[run], f"run {run!r} moved: pinned {PINNED[run]}, now {digests[run]}. {HOW_TO_UPDATE}"


def test_batch_bits_do_not_depend_on_the_thread_count(digests):
    assert len({digest for run, digest in digests.items() if run.startswith("arena_batch_threads_")}) == 1
