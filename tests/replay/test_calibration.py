"""The calibration sets a program reads are recorded and served again on replay, whatever the
calibration file at the desk holds; a read of another set is a divergence."""

from __future__ import annotations

from pathlib import Path

import pytest

from kestrix import hal, tunekeep
from kestrix.replay import Call, ReplayPlatform, read_recording, record

IR = tunekeep.CalibrationType.IR_SENSOR


@pytest.fixture(autouse=True)
def desk(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """The calibration store reads its file from the working directory."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


class Thresholds:
    """Reads its calibration as it starts, then drives by it."""

    def __init__(self, set_name: str = "match") -> None:
        self.present = tunekeep.has_readings(IR, set_name)
        self.readings = tunekeep.get_readings(IR, set_name)
        self.missing = tunekeep.get_readings(IR, "never stored")

    def step(self) -> None:
        white, black = self.readings
        hal.Motor(0).set_speed(50 if hal.read_analog(0) < (white + black) / 2 else 20)


def record_match(path: Path) -> Thresholds:
    tunekeep.store_readings(IR, 300.25, 871.5, "match")
    with record(path):
        program = Thresholds()
        for _ in range(3):
            program.step()
    return program


def test_the_recorded_calibration_is_served_whatever_the_file_holds_now(desk: Path) -> None:
    path = desk / "match.mcap"
    on_robot = record_match(path)
    assert on_robot.present and on_robot.readings == [300.25, 871.5] and on_robot.missing == []
    reads = read_recording(path).of_call(Call.CALIBRATION_READ, int(IR))
    assert reads["values"][:, :3].tolist() == [[2.0, 300.25, 871.5], [0.0, 0.0, 0.0]]
    tunekeep.store_readings(IR, 10.0, 20.0, "match")  # recalibrated at the desk
    platform = ReplayPlatform(path)
    with platform.active():
        replayed = Thresholds()
        report = platform.run(replayed)
    report.assert_identical()
    assert replayed.present and replayed.readings == [300.25, 871.5] and replayed.missing == []
    # Outside the replay the program reads the file again.
    assert tunekeep.get_readings(IR, "match") == [10.0, 20.0]


def test_reading_another_set_is_reported_as_a_divergence(desk: Path) -> None:
    path = desk / "match.mcap"
    record_match(path)
    tunekeep.store_readings(IR, 300.25, 871.5, "practice")
    platform = ReplayPlatform(path)
    with platform.active():
        Thresholds("practice")
        divergence = platform.divergence()
    assert divergence is not None and divergence.index == 0
    assert divergence.call == f"tunekeep.has_readings(type {int(IR)})"
    assert divergence.recorded.startswith(f"tunekeep.has_readings(type {int(IR)}) -> present=1")
