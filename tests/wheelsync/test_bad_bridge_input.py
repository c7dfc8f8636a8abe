"""Bad values from the bridge, the IMU and the configuration: failed reads, overrides that return
the wrong type (the error names the override, what it returned and what was expected, instead of
blaming the caller), escaped error texts."""
import math
import subprocess
import sys
import textwrap

import pytest

from kestrix import hal, kinematics, wheelsync

from ..conftest import InertBridge

INVALID_AXIS = "Invalid turn axis mode '{}'. Expected one of: [-]world_z, [-]body_x, [-]body_y, [-]body_z"


Bridge = InertBridge  # reads the snapshot a test sets


class Imu(hal.IMU):
    def __init__(self, heading):
        super().__init__()
        self.heading = heading

    def wait_for_ready(self, timeout_ms):
        return True

    def get_heading(self):
        return self.heading


def odometry(bridge, turn_axis="world_z"):
    config = wheelsync.Stm32OdometryConfig(turn_axis=turn_axis)
    return wheelsync.Stm32Odometry(hal.MockIMU(), kinematics.DifferentialKinematics(0.03, 0.15), bridge, config)


def path_after(positions):
    bridge = Bridge()
    odo = odometry(bridge)
    for x, y in positions:
        bridge.snapshot = hal.OdometrySnapshot(x, y, 0.0)
        odo.update(0.01)
    return odo, bridge


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
@pytest.mark.parametrize("axis", ["x", "y"])
def test_non_finite_snapshot_is_skipped_and_the_last_good_position_kept(bad, axis):
    bad_point = (bad, 4.0) if axis == "x" else (3.0, bad)
    odo, _ = path_after([(0.0, 0.0), bad_point, (3.0, 4.0)])
    assert odo.get_path_length() == 5.0
    odo, _ = path_after([bad_point, (0.0, 0.0), (3.0, 4.0)])  # also as the very first read
    assert odo.get_path_length() == 5.0


def test_path_length_recovers_across_reset_after_a_bad_snapshot():
    odo, bridge = path_after([(0.0, 0.0), (math.nan, math.nan), (0.0, 1.0)])
    odo.reset()
    for x, y in [(0.0, 0.0), (0.0, 2.0)]:
        bridge.snapshot = hal.OdometrySnapshot(x, y, 0.0)
        odo.update(0.01)
    assert odo.get_path_length() == 3.0


def test_getters_still_pass_the_snapshot_through():
    bridge = Bridge()
    bridge.snapshot = hal.OdometrySnapshot(math.nan, 1.0, math.inf)
    pose = odometry(bridge).get_pose()
    assert math.isnan(pose.x) and math.isinf(pose.heading)


def test_skipped_snapshot_is_logged_as_a_warning(tmp_path):
    # A fresh interpreter, so that this process's logging is set up in its own directory.
    code = textwrap.dedent("""
        import math
        from kestrix import hal, kinematics, wheelsync
        class Bridge(hal.OdometryBridge):
            snapshot = hal.OdometrySnapshot()
            def read_odometry(self): return self.snapshot
            def finish_reset(self): pass
            def wait_for_reset_confirmation(self, timeout_ms): return True
            def send_kinematics_matrix(self, vx, vy, wz): pass
            def request_odometry_reset(self): pass
        bridge = Bridge()
        odo = wheelsync.Stm32Odometry(hal.MockIMU(), kinematics.DifferentialKinematics(0.03, 0.15), bridge)
        for x, y in [(0.0, 0.0), (math.nan, 2.0), (3.0, 4.0)]:
            bridge.snapshot = hal.OdometrySnapshot(x, y, 0.0)
            odo.update(0.01)
        assert odo.get_path_length() == 5.0
    """)
    subprocess.run([sys.executable, "-c", code], cwd=tmp_path, check=True, capture_output=True, timeout=60)
    records = (tmp_path / ".kestrix" / "logs" / "libtrq.log").read_text(encoding="utf-8").splitlines()[1:]
    fields = [line.split(" | ", 4) for line in records]
    assert [(f[2].strip(), f[3].strip(), f[4]) for f in fields] == [
        ("warning", "o.stm32_odometry.cpp",
         "Stm32Odometry::update - snapshot position (nan, 2) is not finite; kept the last position")]


@pytest.mark.parametrize(
    "axis, shown",
    [
        (b"ab\xffc", "ab\\xffc"),
        (b"-x\x00y", "-x\\x00y"),
        ("w\u00f6rld", "w\u00f6rld"),  # valid UTF-8 stays as given
        (b"\xc3", "\\xc3"),  # a cut-off sequence
    ],
)
def test_invalid_turn_axis_text_is_escaped_in_the_message(axis, shown):
    with pytest.raises(ValueError) as error:
        odometry(Bridge(), turn_axis=axis)
    assert str(error.value) == INVALID_AXIS.format(shown)


@pytest.mark.parametrize("returned, type_name", [(None, "NoneType"), ((1.0, 2.0, 3.0), "tuple"), ("0", "str")])
def test_read_odometry_result_of_the_wrong_type(returned, type_name):
    message = f"OdometryBridge.read_odometry() returned {type_name}, expected OdometrySnapshot"
    bridge = Bridge()
    bridge.snapshot = returned
    with pytest.raises(TypeError) as error:
        hal.OdometryBridge.read_odometry(bridge)
    assert str(error.value) == message
    odo = wheelsync.Stm32Odometry(hal.MockIMU(), kinematics.DifferentialKinematics(0.03, 0.15), bridge)
    with pytest.raises(TypeError) as error:
        odo.get_pose()
    assert str(error.value) == message


def test_get_heading_result_of_the_wrong_type():
    imu = Imu("north")
    odo = wheelsync.Stm32Odometry(imu, kinematics.DifferentialKinematics(0.03, 0.15), Bridge())
    with pytest.raises(TypeError, match=r"^IMU\.get_heading\(\) returned str, expected float$"):
        odo.get_absolute_heading()


def test_results_of_the_right_type_still_convert():
    bridge = Bridge()
    bridge.snapshot = hal.OdometrySnapshot(1.0, 2.0, 0.5)
    odo = wheelsync.Stm32Odometry(Imu(3), kinematics.DifferentialKinematics(0.03, 0.15), bridge)
    pose = odo.get_pose()
    assert (pose.x, pose.y, pose.heading) == (1.0, 2.0, 0.5)
    assert odo.get_absolute_heading() == 3.0  # an int converts to float as before
