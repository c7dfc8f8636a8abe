"""Off means identical, on means reproducible: the pinned runs with imperfections."""
import json
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).parent
SCRIPT = HERE / "imperfect_runs.py"
PINNED = json.loads((HERE / "golden_runs.json").read_text())


def digests_of(mode: str) -> dict[str, str]:
    # A process of its own, as the pinned runs: they use the process-wide mock platform.
    result = subprocess.run([sys.executable, str(SCRIPT), mode], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.fixture(scope="module")
def harsh_twice() -> tuple[dict[str, str], dict[str, str]]:
    return digests_of("harsh"), digests_of("harsh")


def test_ideal_records_everywhere_keep_every_pinned_run() -> None:
    assert digests_of("ideal") == PINNED


def test_imperfect_runs_repeat_bit_for_bit_in_another_process(harsh_twice) -> None:
    first, second = harsh_twice
    assert first == second
    # And they are not the exact runs: the records really change them.
    assert not set(first.values()) & set(PINNED.values())


def test_imperfect_batch_bits_do_not_depend_on_the_thread_count(harsh_twice) -> None:
    first, _ = harsh_twice
    assert len({digest for run, digest in first.items() if run.startswith("sim_batch_threads_")}) == 1
