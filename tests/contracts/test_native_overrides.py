"""Python subclasses of the subclassable interfaces, called from native threads."""
import gc
import math

import pytest

from kestrix import _contract_probe as probe
from kestrix import hal, kinematics, odometry
from kestrix.foundation import Pose


class ScriptedOdometry(odometry.IOdometry):
    def __init__(self):
        super().__init__()
        self.calls = []

    def update(self, dt):
        self.calls.append(("update", dt))

    def get_pose(self):
        self.calls.append("get_pose")
        return Pose(1.5, 0.0, 0.0, 0.25)

    def get_distance_from_origin(self):
        return odometry.DistanceFromOrigin(forward=2.5)

    def get_heading(self):
        return 0.5

    def get_heading_error(self, target_heading_rad):
        return target_heading_rad - 0.5

    def get_absolute_heading(self):
        return 0.75

    def get_path_length(self):
        return 3.25

    def reset(self):
        self.calls.append("reset")


def test_every_odometry_override_reached_from_native_thread():
    odo = ScriptedOdometry()
    assert probe.odometry_calls(odo) == (1.5, 0.25, 2.5, 0.5, 0.5, 0.75, 3.25)
    assert odo.calls == [("update", 0.25), "get_pose"]


def test_python_part_survives_while_native_side_holds_it():
    holder = probe.OdometryHolder(ScriptedOdometry())
    gc.collect()
    assert holder.pose_on_thread() == Pose(1.5, 0.0, 0.0, 0.25)


def test_exception_in_override_reaches_the_caller():
    class Broken(ScriptedOdometry):
        def get_pose(self):
            raise KeyError("no pose")

    with pytest.raises(KeyError, match="no pose"):
        probe.odometry_pose_on_thread(Broken())


def test_imu_override_and_turn_axis_member():
    class FakeImu(hal.IMU):
        def __init__(self):
            super().__init__()
            self.timeouts = []

        def wait_for_ready(self, timeout_ms):
            self.timeouts.append(timeout_ms)
            return True

        def get_heading(self):
            return math.pi / 4

    imu = FakeImu()
    ready, heading = probe.imu_on_thread(imu)
    assert ready is True and heading == pytest.approx(math.pi / 4)
    assert imu.timeouts == [250]
    assert imu.turn_axis_setting == hal.TurnAxisSetting(hal.TurnAxisMode.BODY_Y, -1.0)


def test_bridge_and_kinematics_overrides_in_reset_order():
    class RecordingBridge(hal.OdometryBridge):
        def __init__(self):
            super().__init__()
            self.calls = []

        def read_odometry(self):
            self.calls.append("read_odometry")
            return hal.OdometrySnapshot(0.5, -0.25, 1.0)

        def finish_reset(self):
            self.calls.append("finish_reset")

        def wait_for_reset_confirmation(self, timeout_ms):
            self.calls.append(("wait_for_reset_confirmation", timeout_ms))
            return True

        def send_kinematics_matrix(self, vx, vy, wz):
            self.calls.append(("send_kinematics_matrix", vx, vy, wz))

        def request_odometry_reset(self):
            self.calls.append("request_odometry_reset")

    class TableKinematics(kinematics.IKinematics):
        def get_kinematics_matrix(self):
            return kinematics.KinematicsMatrix([1, 1, 0, 0], [0, 0, 0, 0], [-2, 2, 0, 0])

    bridge = RecordingBridge()
    confirmed, snapshot = probe.bridge_reset_on_thread(bridge, TableKinematics())
    assert confirmed is True and (snapshot.x_m, snapshot.y_m, snapshot.heading_rad) == (0.5, -0.25, 1.0)
    assert bridge.calls == [
        "request_odometry_reset",
        ("send_kinematics_matrix", [1, 1, 0, 0], [0, 0, 0, 0], [-2, 2, 0, 0]),
        ("wait_for_reset_confirmation", 500),
        "finish_reset",
        "read_odometry",
    ]


def test_subclass_must_call_base_init():
    class Forgetful(odometry.IOdometry):
        def __init__(self):
            pass

    with pytest.raises(TypeError, match="__init__"):
        Forgetful()
