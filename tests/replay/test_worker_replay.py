"""A localization service started inside a replay's block: its worker thread keeps the replay's
platform and replays the recorded match bit for bit (run in a subprocess, under a timeout)."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

from kestrix.replay import Call, read_recording

SCENARIO = Path(__file__).resolve().parent / "worker_scenario.py"


def test_an_autostarted_service_is_served_by_the_replay_on_its_worker_thread(tmp_path: Path) -> None:
    done = subprocess.run([sys.executable, str(SCENARIO), str(tmp_path)], capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout.strip().splitlines()[-1])
    assert result["reached"], result  # the worker made the recorded number of odometry reads
    # Only the worker thread read the odometry, and every call it made was served from the recording.
    assert result["reader_threads"] == 1 and not result["read_on_main_thread"], result
    assert result["recorded"] > 150 and result["served"] == result["recorded"], result
    assert result["divergence"] is None, result
    assert result["estimate"] == result["recorded_estimate"], result
    # The match moved the robot, so the estimate is not the start's whatever was served.
    x_m = read_recording(tmp_path / "worker_match.mcap").of_call(Call.ODOMETRY_READ)["values"][-1, 0]
    assert x_m > 0.1
