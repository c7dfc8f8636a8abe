"""Python overrides of the odometry and kinematics interfaces that return the wrong type: the
error names the override, what it returned and what was expected."""
import pytest

from kestrix import kinematics, odometry


class Odometry(odometry.IOdometry):
    def get_pose(self):
        return (0.0, 0.0)

    def get_heading(self):
        return None


class Kinematics(kinematics.IKinematics):
    def get_kinematics_matrix(self):
        return [[0.0] * 4] * 3


@pytest.mark.parametrize("call, message", [
    (lambda: odometry.IOdometry.get_pose(Odometry()), "IOdometry.get_pose() returned tuple, expected Pose"),
    (lambda: odometry.IOdometry.get_heading(Odometry()), "IOdometry.get_heading() returned NoneType, expected float"),
    (lambda: kinematics.IKinematics.get_kinematics_matrix(Kinematics()),
     "IKinematics.get_kinematics_matrix() returned list, expected KinematicsMatrix"),
])
def test_wrong_result_type_names_the_override(call, message):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message


def test_a_missing_override_is_still_a_pure_virtual_call():
    with pytest.raises(RuntimeError, match=r'^Tried to call pure virtual function "IOdometry::update"$'):
        odometry.IOdometry.update(Odometry(), 0.1)
