import pytest

from kestrix import hal, kinematics, odometry
from kestrix.foundation import Pose


def test_pose_is_float32_value_with_equality():
    pose = Pose(1.0, 2.0, heading=0.1)
    assert pose.heading == pytest.approx(0.1, abs=1e-8) and pose.heading != 0.1  # stored as float32
    assert pose == Pose(1.0, 2.0, 0.0, 0.1)
    assert pose != Pose(1.0, 2.0, 0.0, 0.2)
    assert repr(Pose()) == "Pose(x=0, y=0, z=0, heading=0)"


def test_distance_from_origin_is_double():
    d = odometry.DistanceFromOrigin(forward=0.1)
    assert d.forward == 0.1 and d.lateral == 0.0 and d.straight_line == 0.0


def test_interfaces_are_abstract():
    with pytest.raises(RuntimeError, match="pure virtual"):
        odometry.IOdometry().get_pose()
    with pytest.raises(RuntimeError, match="pure virtual"):
        hal.IMU().get_heading()


def test_turn_axis_setting_defaults_and_enum():
    setting = hal.TurnAxisSetting()
    assert setting.mode == hal.TurnAxisMode.WORLD_Z and setting.sign == 1.0
    assert [m.value for m in (hal.TurnAxisMode.WORLD_Z, hal.TurnAxisMode.BODY_X, hal.TurnAxisMode.BODY_Y, hal.TurnAxisMode.BODY_Z)] == [0, 1, 2, 3]


def test_kinematics_implementations():
    diff = kinematics.DifferentialKinematics(0.03, 0.15).get_kinematics_matrix()
    assert diff.vx == pytest.approx([0.015, 0.015, 0, 0])
    assert diff.wz == pytest.approx([-0.2, 0.2, 0, 0])
    mec = kinematics.MecanumKinematics(0.03, 0.15, 0.15).get_kinematics_matrix()
    assert mec.vy == pytest.approx([0.0075, -0.0075, -0.0075, 0.0075])
    with pytest.raises(ValueError, match="wheel_radius_m must be a positive number"):
        kinematics.DifferentialKinematics(0.0, 0.15)


def test_mock_driver_without_simulator():
    assert hal.DRIVER_BUNDLE == "mock"
    assert [hal.read_analog(p) for p in range(7)] == [512] * 6 + [0]
    assert hal.gyro_z() == 0.0
    bridge = hal.MockOdometryBridge()
    snapshot = bridge.read_odometry()
    assert (snapshot.x_m, snapshot.y_m, snapshot.heading_rad) == (0.0, 0.0, 0.0)
    bridge.request_odometry_reset()
    assert bridge.wait_for_reset_confirmation(500) is True
    bridge.send_kinematics_matrix([1, 2, 3, 4], [0] * 4, [5] * 4)
    assert bridge.kinematics_matrix.vx == [1, 2, 3, 4]
    imu = hal.MockIMU()
    assert imu.wait_for_ready(10) and imu.get_heading() == 0.0
    hal.Motor(3).set_speed(40)
    with pytest.raises(ValueError, match="port must be 0 to 3"):
        hal.Motor(4)
    with pytest.raises(TypeError):
        hal.read_analog(256)
