"""A Python override that returns the wrong type: the error names the override, what it
returned and what was expected, instead of blaming the caller."""
import pytest

from kestrix import hal, kinematics, wheelsync


class Bridge(hal.OdometryBridge):
    def __init__(self, snapshot):
        super().__init__()
        self.snapshot = snapshot

    def read_odometry(self):
        return self.snapshot

    def finish_reset(self):
        pass

    def wait_for_reset_confirmation(self, timeout_ms):
        return True

    def send_kinematics_matrix(self, vx, vy, wz):
        pass

    def request_odometry_reset(self):
        pass


class Imu(hal.IMU):
    def __init__(self, heading):
        super().__init__()
        self.heading = heading

    def wait_for_ready(self, timeout_ms):
        return True

    def get_heading(self):
        return self.heading


@pytest.mark.parametrize("returned, type_name", [(None, "NoneType"), ((1.0, 2.0, 3.0), "tuple"), ("0", "str")])
def test_read_odometry_result_of_the_wrong_type(returned, type_name):
    message = f"OdometryBridge.read_odometry() returned {type_name}, expected OdometrySnapshot"
    bridge = Bridge(returned)
    with pytest.raises(TypeError) as error:
        hal.OdometryBridge.read_odometry(bridge)
    assert str(error.value) == message
    odo = wheelsync.Stm32Odometry(hal.MockIMU(), kinematics.DifferentialKinematics(0.03, 0.15), bridge)
    with pytest.raises(TypeError) as error:
        odo.get_pose()
    assert str(error.value) == message


def test_get_heading_result_of_the_wrong_type():
    imu = Imu("north")
    odo = wheelsync.Stm32Odometry(imu, kinematics.DifferentialKinematics(0.03, 0.15), Bridge(hal.OdometrySnapshot()))
    with pytest.raises(TypeError, match=r"^IMU\.get_heading\(\) returned str, expected float$"):
        odo.get_absolute_heading()


def test_results_of_the_right_type_still_convert():
    bridge = Bridge(hal.OdometrySnapshot(1.0, 2.0, 0.5))
    odo = wheelsync.Stm32Odometry(Imu(3), kinematics.DifferentialKinematics(0.03, 0.15), bridge)
    pose = odo.get_pose()
    assert (pose.x, pose.y, pose.heading) == (1.0, 2.0, 0.5)
    assert odo.get_absolute_heading() == 3.0  # an int converts to float as before
