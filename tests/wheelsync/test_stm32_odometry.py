"""The wheelsync surface, driven through Python subclasses that record every call."""
import gc
import math
import subprocess
import sys
import threading
import time

import pytest

from kestrix import hal, kinematics, localization, odometry, wheelsync
from kestrix.foundation import Pose

MATRIX_ROWS = ([1.0, 2.0, 3.0, 4.0], [5.0, 6.0, 7.0, 8.0], [9.0, 10.0, 11.0, 12.0])
INVALID_AXIS = "Invalid turn axis mode '{}'. Expected one of: [-]world_z, [-]body_x, [-]body_y, [-]body_z"


class RecordingImu(hal.IMU):
    def __init__(self, calls, ready=True, heading=0.0):
        super().__init__()
        self.calls, self.ready, self.heading = calls, ready, heading

    def wait_for_ready(self, timeout_ms):
        setting = self.turn_axis_setting
        self.calls.append(("wait_for_ready", timeout_ms, setting.mode, setting.sign))
        return self.ready

    def get_heading(self):
        self.calls.append("get_heading")
        return self.heading


class RecordingKinematics(kinematics.IKinematics):
    def __init__(self, calls):
        super().__init__()
        self.calls = calls

    def get_kinematics_matrix(self):
        self.calls.append("get_kinematics_matrix")
        matrix = kinematics.KinematicsMatrix()
        matrix.vx, matrix.vy, matrix.wz = MATRIX_ROWS
        return matrix


class RecordingBridge(hal.OdometryBridge):
    def __init__(self, calls, confirms=True):
        super().__init__()
        self.calls, self.confirms = calls, confirms
        self.snapshot = hal.OdometrySnapshot()
        self.reader_threads = set()

    def read_odometry(self):
        self.calls.append("read_odometry")
        self.reader_threads.add(threading.get_ident())
        return self.snapshot

    def finish_reset(self):
        self.calls.append("finish_reset")

    def wait_for_reset_confirmation(self, timeout_ms):
        self.calls.append(("wait_for_reset_confirmation", timeout_ms))
        return self.confirms

    def send_kinematics_matrix(self, vx, vy, wz):
        self.calls.append(("send_kinematics_matrix", list(vx), list(vy), list(wz)))

    def request_odometry_reset(self):
        self.calls.append("request_odometry_reset")


class Rig:
    def __init__(self, config=None, imu_ready=True):
        self.calls = []
        self.imu = RecordingImu(self.calls, ready=imu_ready)
        self.kinematics = RecordingKinematics(self.calls)
        self.bridge = RecordingBridge(self.calls)
        args = (self.imu, self.kinematics, self.bridge) + (() if config is None else (config,))
        self.odometry = wheelsync.Stm32Odometry(*args)


SEND = ("send_kinematics_matrix", *MATRIX_ROWS)


def test_config_defaults_and_unvalidated_values():
    config = wheelsync.Stm32OdometryConfig()
    assert (config.imu_ready_timeout_ms, config.turn_axis) == (1000, "world_z")
    config = wheelsync.Stm32OdometryConfig(turn_axis="roll", imu_ready_timeout_ms=-5)
    assert (config.imu_ready_timeout_ms, config.turn_axis) == (-5, "roll")
    config.turn_axis = "Körper"
    assert config.turn_axis == "Körper"
    with pytest.raises(TypeError):
        wheelsync.Stm32OdometryConfig(2**31)
    with pytest.raises(TypeError):
        config.imu_ready_timeout_ms = -(2**31) - 1


def test_construction_sets_axis_waits_then_sends_matrix():
    rig = Rig(wheelsync.Stm32OdometryConfig(250, "-Body Y"))
    assert rig.calls == [("wait_for_ready", 250, hal.TurnAxisMode.BODY_Y, -1.0), "get_kinematics_matrix", SEND]
    assert isinstance(rig.odometry, odometry.IOdometry)


def test_construction_goes_on_when_imu_is_not_ready():
    rig = Rig(imu_ready=False)
    assert rig.calls[1:] == ["get_kinematics_matrix", SEND]
    assert rig.odometry.get_path_length() == 0.0


@pytest.mark.parametrize(
    "missing, message",
    [(("imu", "kinematics", "bridge"), "imu cannot be null"), (("kinematics",), "kinematics cannot be null"),
     (("bridge",), "bridge cannot be null"), (("kinematics", "bridge"), "kinematics cannot be null")],
)
def test_null_arguments_fail_before_any_call(missing, message):
    calls = []
    parts = {"imu": RecordingImu(calls), "kinematics": RecordingKinematics(calls), "bridge": RecordingBridge(calls)}
    parts.update({name: None for name in missing})
    with pytest.raises(ValueError, match=f"^{message}$"):
        wheelsync.Stm32Odometry(**parts)
    assert calls == []


@pytest.mark.parametrize("axis", ["roll", "--x", " x", "+x"])
def test_invalid_turn_axis_fails_before_imu_wait(axis):
    calls = []
    with pytest.raises(ValueError) as error:
        wheelsync.Stm32Odometry(RecordingImu(calls), RecordingKinematics(calls), RecordingBridge(calls),
                                wheelsync.Stm32OdometryConfig(turn_axis=axis))
    assert str(error.value) == INVALID_AXIS.format(axis)
    assert calls == []


def test_wrong_argument_types_raise_type_error():
    calls = []
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        wheelsync.Stm32Odometry(RecordingImu(calls), RecordingBridge(calls), RecordingKinematics(calls))


@pytest.mark.parametrize("confirms", [True, False])
def test_reset_reapplies_axis_then_runs_handshake(confirms):
    rig = Rig(wheelsync.Stm32OdometryConfig(40, "x"))
    rig.bridge.confirms = confirms
    rig.imu.turn_axis_setting = hal.TurnAxisSetting(hal.TurnAxisMode.BODY_Z, -1.0)
    rig.calls.clear()
    rig.odometry.reset()
    assert rig.calls == [
        ("wait_for_ready", 40, hal.TurnAxisMode.BODY_Z, -1.0),
        "request_odometry_reset",
        "get_kinematics_matrix",
        SEND,
        ("wait_for_reset_confirmation", 500),
        "finish_reset",
    ]
    assert rig.imu.turn_axis_setting == hal.TurnAxisSetting(hal.TurnAxisMode.BODY_X, 1.0)


def test_config_is_copied_at_construction():
    config = wheelsync.Stm32OdometryConfig(30, "body_z")
    rig = Rig(config)
    config.turn_axis, config.imu_ready_timeout_ms = "roll", 99
    rig.calls.clear()
    rig.odometry.reset()
    assert rig.calls[0] == ("wait_for_ready", 30, hal.TurnAxisMode.BODY_Z, 1.0)
    assert rig.imu.turn_axis_setting.mode == hal.TurnAxisMode.BODY_Z


def wrap(angle):
    """The odometry's angle wrap into [-pi, pi), in double precision."""
    shifted = math.fmod(angle + math.pi, 2 * math.pi)
    return (shifted + 2 * math.pi if shifted < 0 else shifted) - math.pi


def test_getters_read_one_snapshot_each():
    rig = Rig()
    rig.bridge.snapshot = hal.OdometrySnapshot(3.0, 4.0, 4.0)
    rig.imu.heading = 12.5
    rig.calls.clear()
    pose = rig.odometry.get_pose()
    assert isinstance(pose, Pose) and pose == Pose(3.0, 4.0, 0.0, 4.0)
    distance = rig.odometry.get_distance_from_origin()
    assert isinstance(distance, odometry.DistanceFromOrigin)
    assert (distance.forward, distance.lateral, distance.straight_line) == (3.0, 4.0, 5.0)
    assert rig.odometry.get_heading() == wrap(4.0)
    assert rig.odometry.get_heading_error(-2.1) == wrap(-2.1 - wrap(4.0))
    assert rig.calls == ["read_odometry"] * 4
    assert rig.odometry.get_absolute_heading() == 12.5
    assert rig.calls[-1] == "get_heading"


def test_path_length_restarts_polyline_at_reset():
    rig = Rig()
    for x, y in [(0, 0), (3, 4)]:
        rig.bridge.snapshot = hal.OdometrySnapshot(x, y, 0)
        rig.odometry.update(0.01)
    rig.odometry.reset()
    for x, y in [(0, 0), (0, 1)]:  # the coprocessor restarted at the origin
        rig.bridge.snapshot = hal.OdometrySnapshot(x, y, 0)
        rig.odometry.update(5)
    assert rig.odometry.get_path_length() == 6.0


def test_python_objects_live_as_long_as_the_odometry():
    calls = []
    odo = wheelsync.Stm32Odometry(RecordingImu(calls, heading=0.5), RecordingKinematics(calls), RecordingBridge(calls))
    gc.collect()
    assert odo.get_pose() == Pose()
    assert odo.get_absolute_heading() == 0.5
    assert calls[-2:] == ["read_odometry", "get_heading"]


def test_sibling_exceptions_pass_through():
    class FailingBridge(RecordingBridge):
        def read_odometry(self):
            raise KeyError("link down")

    calls = []
    odo = wheelsync.Stm32Odometry(RecordingImu(calls), RecordingKinematics(calls), FailingBridge(calls))
    with pytest.raises(KeyError, match="link down"):
        odo.get_pose()


def test_localization_follows_it_from_its_worker_thread():
    rig = Rig()
    rig.bridge.snapshot = hal.OdometrySnapshot(0.0, 0.0, 0.0)
    service = localization.Localization(rig.odometry)
    try:
        deadline = time.monotonic() + 5
        while not (rig.bridge.reader_threads - {threading.get_ident()}) and time.monotonic() < deadline:
            time.sleep(0.01)
    finally:
        service.stop()
    assert rig.bridge.reader_threads - {threading.get_ident()}


def test_import_fails_with_the_sibling_import_error():
    code = "import sys; sys.modules['kestrix.hal'] = None\nimport kestrix.wheelsync"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert result.returncode != 0
    assert "ModuleNotFoundError: import of kestrix.hal halted" in result.stderr


def test_module_and_class_docstrings():
    assert wheelsync.__doc__ == "Python bindings for STM32-sourced odometry"
    assert wheelsync.Stm32OdometryConfig.__doc__ == "Configuration for Stm32Odometry."
    assert wheelsync.Stm32Odometry.__doc__ == (
        "Odometry that reads dead-reckoning state from the STM32 coprocessor.\n"
        "The kinematics matrix is sent to the STM32 at construction time so it\n"
        "can run odometry on-board at full BEMF sample rate (~200Hz per motor).\n"
        "All getters return the latest snapshot from the coprocessor."
    )
