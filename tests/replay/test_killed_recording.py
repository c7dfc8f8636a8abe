"""A recording process killed at any moment leaves a file that reads; KESTRIX_RECORD records a program unchanged."""

from __future__ import annotations

import os
import random
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

from kestrix.replay import Call, read_recording

SCENARIO = Path(__file__).resolve().parent / "match_scenario.py"
KILLS = 4
CHUNK_S = 0.2  # the most a killed recording may lose: its writer drains every 0.1 s
SCHEDULING_SLACK_S = 0.5  # on a loaded machine the writer thread may wait this long for a core


def start_recording_process(path: Path, seconds: float) -> subprocess.Popen[str]:
    environment = {**os.environ, "KESTRIX_RECORD": str(path)}
    return subprocess.Popen([sys.executable, str(SCENARIO), str(seconds)], env=environment, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def test_sigkill_at_random_moments_leaves_readable_files(tmp_path: Path) -> None:
    moments = random.Random(22)
    losses = []
    for kill in range(KILLS):
        path = tmp_path / f"killed{kill}.mcap"
        process = start_recording_process(path, 0)  # loops until killed
        try:
            assert process.stdout is not None
            assert process.stdout.readline().strip() == "recording", process.stderr.read() if process.stderr else ""
            time.sleep(moments.uniform(0.05, 0.8))
        finally:
            process.send_signal(signal.SIGKILL)
            printed, _ = process.communicate(timeout=30)
        recording = read_recording(path, allow_incomplete=True)
        assert not recording.complete
        assert recording.metadata["started_by"] == "KESTRIX_RECORD"
        assert recording.metadata["format"] == "1"
        # What the file holds is a clean prefix of the calls: no gaps, times in order.
        sequences = recording.events["sequence"].astype(np.int64)
        assert np.array_equal(sequences, np.arange(len(sequences)))
        assert np.all(np.diff(recording.events["time_ns"]) >= 0)
        # The child printed each 10 ms step it finished; each step's localization tick read the
        # odometry once (one more read seeded the cloud): the steps missing from the file are the
        # unwritten last chunk.
        steps_done = int(printed.split()[-1]) if printed.split() else 0
        steps_kept = len(recording.of_call(Call.ODOMETRY_READ)) - 1
        assert steps_kept <= steps_done + 1
        losses.append((steps_done - steps_kept) * 0.01)
    print("seconds lost at each kill:", [round(loss, 3) for loss in losses])
    assert losses and max(losses) <= CHUNK_S + SCHEDULING_SLACK_S, losses


def test_kestrix_record_records_an_unchanged_program_to_the_end(tmp_path: Path) -> None:
    path = tmp_path / "from_environment.mcap"
    process = start_recording_process(path, 1.0)
    _, errors = process.communicate(timeout=120)
    assert process.returncode == 0, errors
    recording = read_recording(path)
    assert recording.complete and recording.dropped == 0
    assert recording.end["taped"] == str(len(recording.events))
    # One localization tick per 10 ms step, and one odometry read per observation (the start pose, two fixes).
    assert len(recording.of_call(Call.OBSERVATION)) == 3
    assert len(recording.of_call(Call.ODOMETRY_READ)) == 100 + 3
