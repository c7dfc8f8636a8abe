"""Sensor and drive kinds, port counts and the stock analog value: one definition in the
simulator, read by every Python module that needs them."""

import pytest

from kestrix import sim
from kestrix.sim import mock
from kestrix.testing import opponents, plugin
from kestrix.viz import recording, scene
from kestrix.viz.recording import SensorSpec


@pytest.fixture(autouse=True)
def detached_platform():
    mock.detach()
    yield
    mock.detach()


def test_the_bound_ports_are_the_ones_the_mock_platform_serves():
    assert len(mock.read_analogs()) == sim.ANALOG_PORTS
    assert set(mock.read_analogs()) == {sim.STOCK_ANALOG_VALUE}
    assert mock.read_analog(sim.ANALOG_PORTS - 1) == sim.STOCK_ANALOG_VALUE
    assert mock.read_analog(sim.ANALOG_PORTS) == 0
    assert len(mock.motor_commands()) == sim.MOTOR_PORTS
    mock.set_motor_command(sim.MOTOR_PORTS - 1, 40)
    assert mock.motor_command(sim.MOTOR_PORTS - 1) == 40
    mock.set_motor_command(sim.MOTOR_PORTS - 1, 0)


def test_python_modules_use_the_bound_numbers():
    assert (recording.LINE_SENSOR, recording.DISTANCE_SENSOR) == (sim.SensorKind.LINE_SENSOR.value,
                                                                  sim.SensorKind.DISTANCE_SENSOR.value)
    assert (recording.MOTOR_PORTS, recording.ANALOG_PORTS) == (sim.MOTOR_PORTS, sim.ANALOG_PORTS)
    assert scene.LINE_SENSOR_DETECTED_BELOW == sim.STOCK_ANALOG_VALUE
    for module in (opponents, plugin):
        assert not hasattr(module, "MOTOR_PORTS"), module.__name__


def test_a_recorded_sensor_kind_is_the_simulators_number():
    sensors = recording.sensors_of(sim.RobotConfig(distance_sensors=[sim.SensorMount(analog_port=3, forward_cm=9.0)]))
    assert [s.kind for s in sensors] == [int(sim.SensorKind.DISTANCE_SENSOR)]


@pytest.mark.parametrize("kind", [2, -1, 255])
def test_a_sensor_of_an_unknown_kind_is_refused_naming_it(kind):
    with pytest.raises(ValueError, match=rf"'front'.*kind={kind} is not a sensor kind"):
        SensorSpec(4, kind, name="front")


def test_a_sensor_takes_the_bound_kind_and_attaches_it():
    distance = SensorSpec(2, sim.SensorKind.DISTANCE_SENSOR, 9.0, 0.0, max_range_cm=50.0)
    assert distance.kind == recording.DISTANCE_SENSOR and type(distance.kind) is int
    table = sim.WorldMap(200.0, 100.0, [sim.MapSegment(sim.MapSegment.WALL, 60.0, 0.0, 60.0, 100.0, 0.0)])
    mock.configure(sim.RobotConfig(), sim.SimMotorMap(), table, sim.Pose2D(20.0, 50.0, 0.0))
    distance.attach()
    line = SensorSpec(3, sim.SensorKind.LINE_SENSOR, 9.0, 0.0)
    line.attach()
    assert mock.read_analog(3) == 1023  # no tape on the table: the line sensor reads "beside the line"
    assert 0 < mock.read_analog(2) < 1023  # a wall 31 cm ahead, within the 50 cm range


def test_a_drive_kind_outside_the_enum_is_refused_where_an_arena_robot_is_added():
    motors = sim.SimMotorMap()
    motors.kind = sim.DrivetrainKind(7)
    arena = sim.Arena(sim.WorldMap())
    with pytest.raises(ValueError, match="drivetrain kind 7 is not one the simulator drives"):
        arena.add_robot("red", sim.RobotConfig(), motors, sim.Pose2D())
    assert len(arena) == 0


def test_a_world_drives_a_kind_outside_the_enum_as_differential():
    def driven(kind):
        motors = sim.SimMotorMap()
        motors.kind = kind
        world = sim.SimWorld()
        world.configure(sim.RobotConfig(), motors)
        world.set_motor_command(0, 60)
        world.set_motor_command(1, 40)
        for _ in range(50):
            world.tick(0.02)
        pose = world.pose
        return pose.x, pose.y, pose.theta

    assert driven(sim.DrivetrainKind(7)) == driven(sim.DrivetrainKind.DIFFERENTIAL) != (0.0, 0.0, 0.0)


def test_the_mock_platform_takes_a_kind_outside_the_enum_like_a_world():
    motors = sim.SimMotorMap()
    motors.kind = sim.DrivetrainKind(7)
    mock.configure(sim.RobotConfig(), motors, sim.WorldMap(), sim.Pose2D())
    assert mock.has_sim()
    mock.detach()
