"""numpy scalars are accepted where Python numbers are; poses and traces convert to float arrays."""

import math

import numpy as np
import pytest

from kestrix import foundation, hal, kinematics, localization, map, sim, tunekeep, wheelsync
from kestrix.sim import mock


@pytest.fixture
def detached_platform():
    """No world attached before and after; the motor outputs this test wrote are zeroed again."""
    mock.detach()
    yield
    mock.detach()
    for port in range(4):
        mock.set_motor_command(port, 0)


def _world_after(i, f):
    world = sim.SimWorld()
    world.attach_line_sensor(i(3), f(1.5), i(0), "left")
    world.attach_distance_sensor(i(4), f(5), f(0), f(0.25), f(80))
    world.set_motor_command(i(0), i(60))
    world.set_motor_command(i(1), i(-40))
    world.tick(f(0.1))
    world.tick(i(1))
    return repr(world.pose), world.read_analog(i(3)), world.read_analog(i(4)), world.read_analog(i(5))


def _mock_after(i, f):
    mock.configure(sim.RobotConfig(width_cm=f(20)), sim.SimMotorMap(left_port=i(2)), map.WorldMap(f(200), i(100)), sim.Pose2D(f(50), i(50), f(0.5)))
    mock.enable_auto_tick(np.bool_(False))
    mock.set_auto_tick_max_step(f(0.02))
    mock.set_motor_command(i(2), i(30))
    hal.Motor(i(1)).set_speed(i(30))
    mock.tick(f(0.25))
    return mock.read_odometry(), hal.read_analog(i(5)), mock.read_analog(i(6))


def _localization_after(i, f):
    config = localization.LocalizationConfig(tick_period_ms=i(5), particle_count=i(16), observation_injection_ratio=f(0.25), rng_seed=i(7))
    service = localization.Localization(None, config, autostart=False)
    observation = localization.Observation(foundation.Pose(f(1), f(2), i(0), f(0.5)), (f(0.1), f(0.1), f(0.05)))
    observation.surface_measurements = [localization.SurfaceMeasurement(localization.SurfaceKind.LINE, (f(8), f(1.5)), np.bool_(False), f(2))]
    service.observe(observation)
    return service.get_pose()


def _odometry_after(i, f):
    source = wheelsync.Stm32Odometry(hal.MockIMU(), kinematics.DifferentialKinematics(f(0.03), f(0.15)), hal.MockOdometryBridge(),
                                     wheelsync.Stm32OdometryConfig(i(10), "world_z"))
    source.update(f(0.1))
    return source.get_heading_error(f(0.5)), source.get_path_length()


def _calibration_after(i, f):
    tunekeep.store_readings(tunekeep.IR_SENSOR, f(812.5), i(140), "numbers")
    return tunekeep.get_readings(tunekeep.IR_SENSOR, "numbers")


def _records_after(i, f):
    motors = sim.SimMotorMap()
    motors.left_port = i(3)
    motors.max_wheel_velocity_rad_s = f(20)
    segment = map.MapSegment(i(1), f(0), i(0), f(10.5), f(0), i(2))
    return (repr(motors), repr(segment), repr(sim.Vec2(f(0.5), i(2))), repr(hal.TurnAxisSetting(hal.TurnAxisMode(i(2)), f(-1))),
            map.WorldMap(f(100), f(50), [segment]).is_on_line(f(5), i(0)))


CASES = [_world_after, _mock_after, _localization_after, _odometry_after, _calibration_after, _records_after]
NUMBER_KINDS = {
    "numpy-64": (np.int64, np.float64),
    "numpy-32": (np.int32, np.float32),
    "numpy-small": (np.int16, np.float32),
}


@pytest.mark.parametrize("kind", sorted(NUMBER_KINDS))
@pytest.mark.parametrize("case", CASES, ids=lambda c: c.__name__.strip("_"))
def test_numpy_scalars_work_as_python_numbers(case, kind, detached_platform, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # the calibration store and the log write into the working directory
    as_python = case(int, lambda v: float(np.float32(v)) if kind != "numpy-64" else float(v))
    mock.detach()
    as_numpy = case(*NUMBER_KINDS[kind])
    assert as_numpy == as_python


def test_numpy_floats_are_still_refused_for_integers():
    with pytest.raises(TypeError):
        hal.Motor(1).set_speed(np.float64(40.0))
    with pytest.raises(TypeError):
        sim.SimWorld().set_motor_command(0, np.float64(50.0))
    with pytest.raises(TypeError):
        sim.SensorMount(analog_port=np.float64(2.0))


def test_trace_converts_to_a_float64_array_of_x_y_theta():
    world = sim.SimWorld()
    assert world.trace_array().shape == (0, 3) and world.trace_array().dtype == np.float64
    world.set_pose(sim.Pose2D(1, 2, 0.5))
    world.set_motor_command(0, 100)
    world.set_motor_command(1, 60)
    for _ in range(4):
        world.tick(0.1)
    rows = world.trace_array()
    assert rows.shape == (5, 3) and rows.dtype == np.float64
    expected = [[p.x, p.y, p.theta] for p in world.trace]
    assert rows.tolist() == expected  # float32 values, exactly
    as_array = np.asarray(world.trace)
    assert as_array.dtype == np.float64 and as_array.tolist() == expected


def test_single_records_convert_and_honour_dtype_and_copy():
    pose = sim.Pose2D(1.5, -2, 0.25)
    assert np.asarray(pose).tolist() == [1.5, -2.0, 0.25]
    assert np.asarray(pose, dtype=np.float32).dtype == np.float32
    assert np.array(sim.Vec2(3, 4)).tolist() == [3.0, 4.0]
    assert math.hypot(*np.asarray(sim.Vec2(3, 4))) == 5.0
    with pytest.raises(ValueError, match="copy=False"):
        np.asarray(pose, copy=False)
