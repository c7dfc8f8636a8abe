"""Writes format1_run.mcap and format1_run.npz: a 2 s hand-stepped run in the JSON-encoded MCAP format.

The files in this folder were written by kestrix before recordings moved to foxglove-sdk; they stay
as they are so the tests can show that such files still load. Run from the repository root:
    PYTHONPATH=build/dev/python python tests/viz/data/make_format1_run.py
"""

from __future__ import annotations

import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

import conftest  # noqa: E402  (the folder's table, sensors, driving and observations)
from kestrix import localization, sim  # noqa: E402
from kestrix.viz import Recorder  # noqa: E402


def main() -> None:
    sim.mock.detach()
    sim.mock.enable_auto_tick(False)
    sim.mock.configure(sim.RobotConfig(), sim.SimMotorMap(), conftest.table(), sim.Pose2D(20.0, 28.4, 0.0))
    for sensor in conftest.SENSORS:
        sensor.attach()
    service = localization.Localization(None, localization.LocalizationConfig(particle_count=64, rng_seed=11),
                                        table_map=conftest.table())
    recorder = Recorder(conftest.table(), sim.RobotConfig(), conftest.SENSORS, service, particles_every=20,
                        max_particles=8)
    conftest.drive(recorder, steps=100)  # 2 s at 20 ms
    service.stop()
    recording = recorder.recording()
    recording.save_npz(HERE / "format1_run.npz")
    recorder.save(HERE / "format1_run.mcap")
    sim.mock.detach()


if __name__ == "__main__":
    main()
