import pickle

import pytest

import kestrix.map
from kestrix import sim


def test_module_reexports_the_map_types():
    assert sim.WorldMap is kestrix.map.WorldMap
    assert sim.MapSegment is kestrix.map.MapSegment
    assert sim.FtmapParseError is kestrix.map.FtmapParseError


def test_docstrings():
    assert sim.__doc__ == (
        "libtrq simulation bindings — pure 2D kinematic sim with walls, line sensors, and distance sensors. "
        "See scenes/README.md for the map file format."
    )
    assert "Construct a pose. x,y in centimeters, theta in radians." in sim.Pose2D.__init__.__doc__
    assert sim.Pose2D.from_degrees.__doc__.endswith("Convenience constructor taking theta in degrees.\n")
    for cls in (sim.Pose2D, sim.Vec2, sim.SensorMount, sim.RobotConfig, sim.SimMotorMap, sim.SimWorld):
        assert cls.__doc__ is None


def test_pose_constructors_and_text_form():
    assert sim.Pose2D(1, 2).theta == 0.0
    assert repr(sim.Pose2D()) == "Pose2D(x=0.000000, y=0.000000, theta=0.000000)"
    assert repr(sim.Pose2D(10, 0, 1.5707964)) == "Pose2D(x=10.000000, y=0.000000, theta=1.570796)"
    with pytest.raises(TypeError):
        sim.Pose2D(1)
    pose = sim.Pose2D.from_degrees(0, 0, 180)
    assert pose.theta == pytest.approx(3.1415927)
    assert pose.theta_deg == pytest.approx(180.0, abs=1e-4)
    with pytest.raises(AttributeError):
        pose.theta_deg = 10.0


def test_pose_stores_theta_unnormalised():
    pose = sim.Pose2D(0, 0, 7.0)
    pose.theta = 100.0
    assert pose.theta == 100.0


@pytest.mark.parametrize("field", ["left_port", "right_port", "fl_port", "fr_port", "bl_port", "br_port"])
def test_motor_ports_are_uint8(field):
    motors = sim.SimMotorMap()
    setattr(motors, field, 255)
    assert getattr(motors, field) == 255
    for bad in (256, -1, 1.0):
        with pytest.raises(TypeError):
            setattr(motors, field, bad)


def test_sensor_mount_port_is_uint8():
    mount = sim.SensorMount()
    mount.analog_port = 255
    with pytest.raises(TypeError):
        mount.analog_port = 256


def test_defaults():
    robot = sim.RobotConfig()
    assert (robot.width_cm, robot.length_cm, robot.drive_type) == (18.0, 18.0, "differential")
    assert robot.wheel_radius_m == pytest.approx(0.03)
    motors = sim.SimMotorMap()
    assert motors.kind == sim.DrivetrainKind.DIFFERENTIAL
    assert (motors.left_port, motors.right_port) == (0, 1)
    assert (motors.fl_port, motors.fr_port, motors.bl_port, motors.br_port) == (0, 1, 2, 3)
    assert motors.max_wheel_velocity_rad_s == 30.0
    assert motors.ticks_to_rad == pytest.approx(0.0043633231)


@pytest.mark.parametrize("field", ["line_sensors", "distance_sensors"])
def test_sensor_lists_are_copied(field):
    robot = sim.RobotConfig()
    mount = sim.SensorMount()
    mount.name = "front"
    getattr(robot, field).append(mount)
    assert getattr(robot, field) == []
    setattr(robot, field, [mount])
    stored = getattr(robot, field)
    assert [m.name for m in stored] == ["front"]
    stored[0].name = "changed"
    assert getattr(robot, field)[0].name == "front"


def test_drivetrain_kind_is_a_strict_enumeration():
    kind = sim.DrivetrainKind.MECANUM
    assert kind != 1 and not (kind == 1)
    assert int(kind) == 1 and [10, 20][kind] == 20
    assert (kind.name, kind.value) == ("MECANUM", 1)
    assert repr(kind) == "<DrivetrainKind.MECANUM: 1>"
    assert str(kind) == "DrivetrainKind.MECANUM"
    assert set(sim.DrivetrainKind.__members__) == {"DIFFERENTIAL", "MECANUM"}
    assert not hasattr(sim, "MECANUM")
    assert pickle.loads(pickle.dumps(kind)) == kind
    with pytest.raises(TypeError):
        kind < sim.DrivetrainKind.DIFFERENTIAL
    with pytest.raises(TypeError):
        kind + 1
