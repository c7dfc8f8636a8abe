"""The odometry's warnings as they reach the log file, in a fresh interpreter per test."""
import subprocess
import sys
import textwrap

import pytest

SETUP = """
from kestrix import hal, kinematics, wheelsync

class Imu(hal.IMU):
    def __init__(self, ready):
        super().__init__()
        self.ready = ready
    def wait_for_ready(self, timeout_ms): return self.ready
    def get_heading(self): return 0.0

class Bridge(hal.OdometryBridge):
    def __init__(self, confirms):
        super().__init__()
        self.confirms = confirms
    def read_odometry(self): return hal.OdometrySnapshot()
    def finish_reset(self): pass
    def wait_for_reset_confirmation(self, timeout_ms): return self.confirms
    def send_kinematics_matrix(self, vx, vy, wz): pass
    def request_odometry_reset(self): pass

def odometry(imu_ready, confirms):
    config = wheelsync.Stm32OdometryConfig(imu_ready_timeout_ms=20)
    return wheelsync.Stm32Odometry(Imu(imu_ready), kinematics.DifferentialKinematics(0.03, 0.15), Bridge(confirms), config)
"""


def log_messages(tmp_path, code):
    subprocess.run([sys.executable, "-c", SETUP + textwrap.dedent(code)], cwd=tmp_path, check=True,
                   capture_output=True, timeout=60)
    log_file = tmp_path / ".kestrix" / "logs" / "libtrq.log"
    if not log_file.exists():
        return []
    records = [line.split(" | ", 4) for line in log_file.read_text(encoding="utf-8").splitlines()]
    return [(level.strip(), source.strip(), message) for _, _, level, source, message in records[1:]]


def test_ready_imu_and_construction_log_nothing(tmp_path):
    assert log_messages(tmp_path, "odometry(True, True).get_pose()") == []
    assert not (tmp_path / ".kestrix").exists()


@pytest.mark.parametrize(
    "imu_ready, confirms, expected",
    [
        (False, False, ["Stm32Odometry::ctor - IMU not ready after 20ms timeout",
                        "Stm32Odometry::reset - IMU not ready after 20ms timeout",
                        "Stm32Odometry::reset \u2014 timed out waiting for STM32 reset confirmation"]),
        (True, True, ["Stm32Odometry::reset \u2014 STM32 odometry reset confirmed"]),
    ],
)
def test_warnings_are_exact_and_tagged(tmp_path, imu_ready, confirms, expected):
    records = log_messages(tmp_path, f"odometry({imu_ready}, {confirms}).reset()")
    assert records == [("warning", "o.stm32_odometry.cpp", message) for message in expected]
