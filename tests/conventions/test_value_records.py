"""Records of every module behave as Python values: repr, equality, copy, pickle, keywords."""

import copy
import math
import pickle

import pytest

from kestrix import foundation, hal, kinematics, localization, map, odometry, sim, wheelsync

# The names a repr refers to, as a user would have them after importing the modules.
NAMESPACE = {
    "Pose": foundation.Pose,
    "DistanceFromOrigin": odometry.DistanceFromOrigin,
    "MapSegment": map.MapSegment,
    "SensorOffset": map.SensorOffset,
    "WorldMap": map.WorldMap,
    "KinematicsMatrix": kinematics.KinematicsMatrix,
    "TurnAxisSetting": hal.TurnAxisSetting,
    "TurnAxisMode": hal.TurnAxisMode,
    "OdometrySnapshot": hal.OdometrySnapshot,
    "Motor": hal.Motor,
    "Pose2D": sim.Pose2D,
    "Vec2": sim.Vec2,
    "SensorMount": sim.SensorMount,
    "RobotConfig": sim.RobotConfig,
    "SimMotorMap": sim.SimMotorMap,
    "DrivetrainKind": sim.DrivetrainKind,
    "SurfaceKind": localization.SurfaceKind,
    "SurfaceMeasurement": localization.SurfaceMeasurement,
    "Observation": localization.Observation,
    "LocalizationConfig": localization.LocalizationConfig,
    "Stm32OdometryConfig": wheelsync.Stm32OdometryConfig,
}


def _mount(name="front", port=2):
    return sim.SensorMount(name=name, forward_cm=7.5, strafe_cm=-1.25, analog_port=port, clearance_cm=0.3)


# Factories of one non-default value per record, each differing from the default in every
# field that has room for it, so a lost field shows in the round trips.
RECORDS = {
    "Pose": lambda: foundation.Pose(0.1, -2.5, 0.25, 3.0),
    "DistanceFromOrigin": lambda: odometry.DistanceFromOrigin(0.1, -0.2, 0.3),
    "MapSegment": lambda: map.MapSegment(map.MapSegment.WALL, 1.5, 2.0, 30.25, 40.0, 2.0),
    "SensorOffset": lambda: map.SensorOffset(8.0, 1.6),
    "WorldMap": lambda: map.WorldMap(120.0, 80.0, [map.MapSegment(map.MapSegment.LINE, 0, 40, 120, 40, 2), map.MapSegment(map.MapSegment.WALL, 60, 0, 60, 20, 3)]),
    "KinematicsMatrix": lambda: kinematics.MecanumKinematics(0.03, 0.15, 0.12).get_kinematics_matrix(),
    "TurnAxisSetting": lambda: hal.TurnAxisSetting(hal.TurnAxisMode.BODY_Y, -1.0),
    "OdometrySnapshot": lambda: hal.OdometrySnapshot(0.1, 0.2, 0.3, 0.4),
    "Pose2D": lambda: sim.Pose2D(10.5, -3.25, 0.75),
    "Vec2": lambda: sim.Vec2(0.1, 2.5),
    "SensorMount": _mount,
    "RobotConfig": lambda: sim.RobotConfig(
        width_cm=20.0, length_cm=25.5, rotation_center_forward_cm=3.0, rotation_center_strafe_cm=-1.0,
        drive_type="mecanum", wheel_radius_m=0.04, track_width_m=0.2, wheelbase_m=0.18,
        line_sensors=[_mount("left", 1), _mount("right", 3)], distance_sensors=[_mount("front", 5)]),
    "SimMotorMap": lambda: sim.SimMotorMap(
        kind=sim.DrivetrainKind.MECANUM, left_port=2, right_port=3, left_inverted=True, right_inverted=True,
        fl_port=3, fr_port=2, bl_port=1, br_port=0, fl_inverted=True, fr_inverted=True, bl_inverted=True,
        br_inverted=True, max_wheel_velocity_rad_s=25.0, motor_time_constant_sec=0.2, ticks_to_rad=0.01,
        viscous_drag_coeff=0.5, coulomb_friction_rad_s2=3.0, bemf_noise_stddev=0.02),
    "SurfaceMeasurement": lambda: localization.SurfaceMeasurement(localization.SurfaceKind.WALL, (8.0, 1.6), False, 2.5),
    "Observation": lambda: localization.Observation(foundation.Pose(1.0, 2.0, 0.0, 0.5), (0.01, 0.02, math.inf)),
    "LocalizationConfig": lambda: localization.LocalizationConfig(5, 64, 0.001, 0.01, 0.02, 0.03, 0.4, 0.6, 7),
    "Stm32OdometryConfig": lambda: wheelsync.Stm32OdometryConfig(250, "-body_z"),
}


# One attribute per record and a value it does not hold, to show that copies are independent.
CHANGES = {
    "Pose": ("x", 7.0),
    "DistanceFromOrigin": ("forward", 7.0),
    "MapSegment": ("kind", 0),
    "SensorOffset": ("strafe_cm", 7.0),
    "WorldMap": ("segments", []),
    "KinematicsMatrix": ("wz", [7.0] * 4),
    "TurnAxisSetting": ("sign", 1.0),
    "OdometrySnapshot": ("heading_rad", 7.0),
    "Pose2D": ("theta", 7.0),
    "Vec2": ("y", 7.0),
    "SensorMount": ("name", "seven"),
    "RobotConfig": ("distance_sensors", []),
    "SimMotorMap": ("kind", sim.DrivetrainKind.DIFFERENTIAL),
    "SurfaceMeasurement": ("sensor", (7.0, 7.0)),
    "Observation": ("sigma", (7.0, 7.0, 7.0)),
    "LocalizationConfig": ("rng_seed", 77),
    "Stm32OdometryConfig": ("turn_axis", "x"),
}


def _fields(value):
    """Every public data attribute, for comparing records without relying on their __eq__."""
    names = [n for n in dir(type(value)) if not n.startswith("_") and not callable(getattr(value, n)) and n.upper() != n]
    return {n: _plain(getattr(value, n)) for n in names}


def _plain(value):
    if isinstance(value, list):
        return [_plain(v) for v in value]
    if type(value).__module__.startswith("kestrix") and not hasattr(type(value), "__members__"):
        return _fields(value)
    return value


@pytest.mark.parametrize("name", sorted(RECORDS))
def test_equal_values_compare_equal_and_changed_ones_do_not(name):
    a, b = RECORDS[name](), RECORDS[name]()
    assert a is not b and a == b and not (a != b)
    assert a != type(a)() or name == "KinematicsMatrix"
    assert (a == "not a record") is False
    with pytest.raises(TypeError, match="unhashable"):
        hash(a)  # mutable values: equal by value, so not hashable


class _EqualsEverything:
    """An operand whose own __eq__ answers, as Python asks it when the record's does not know the type."""

    def __eq__(self, other):
        return True

    __hash__ = None


@pytest.mark.parametrize("name", sorted(RECORDS))
def test_a_record_leaves_comparisons_with_other_types_to_the_other_operand(name):
    record = RECORDS[name]()
    assert record == _EqualsEverything() and not (record != _EqualsEverything())
    assert record.__eq__(_EqualsEverything()) is NotImplemented
    assert record.__eq__(RECORDS[name]()) is True


@pytest.mark.parametrize("name", sorted(RECORDS))
@pytest.mark.parametrize(
    "clone",
    [copy.copy, copy.deepcopy, lambda v: pickle.loads(pickle.dumps(v)), lambda v: pickle.loads(pickle.dumps(v, protocol=2))],
    ids=["copy", "deepcopy", "pickle", "pickle-protocol-2"],
)
def test_copies_are_equal_and_independent(name, clone):
    original = RECORDS[name]()
    duplicate = clone(original)
    assert type(duplicate) is type(original) and duplicate is not original
    assert duplicate == original
    assert _fields(duplicate) == _fields(original)
    field, changed = CHANGES[name]
    before = _plain(getattr(original, field))
    setattr(duplicate, field, changed)
    assert _plain(getattr(original, field)) == before  # a copy, not a view


def test_deepcopy_of_a_config_copies_its_sensor_lists():
    robot = RECORDS["RobotConfig"]()
    twin = copy.deepcopy(robot)
    twin.line_sensors = []
    assert len(robot.line_sensors) == 2


@pytest.mark.parametrize("name", sorted(set(RECORDS) - {"Observation"}))
def test_repr_evaluates_to_an_equal_value(name):
    value = RECORDS[name]()
    text = repr(value)
    assert text.startswith(type(value).__name__ + "(")
    assert eval(text, NAMESPACE) == value  # noqa: S307 - the repr is ours, built from the value


def test_observation_repr_evaluates_without_measurements_and_shows_them_otherwise():
    observation = RECORDS["Observation"]()
    assert repr(observation) == "Observation(pose=Pose(x=1, y=2, z=0, heading=0.5), sigma=(0.01, 0.02, inf))"
    observation.sigma = (0.01, 0.02, 0.03)
    assert eval(repr(observation), NAMESPACE) == observation  # noqa: S307
    observation.surface_measurements = [RECORDS["SurfaceMeasurement"]()]
    assert repr(observation).endswith(
        "surface_measurements=[SurfaceMeasurement(kind=SurfaceKind.WALL, sensor=(8.0, 1.6), detected=False, sigma_cm=2.5)])")


@pytest.mark.parametrize(
    "value, text",
    [
        (map.MapSegment(map.MapSegment.WALL, 0, 0, 10, 0, 2), "MapSegment(kind=MapSegment.WALL, x1=0.0, y1=0.0, x2=10.0, y2=0.0, stroke_width_cm=2.0)"),
        (map.MapSegment(), "MapSegment(kind=MapSegment.LINE, x1=0.0, y1=0.0, x2=0.0, y2=0.0, stroke_width_cm=0.0)"),
        (map.MapSegment(kind=7), "MapSegment(kind=7, x1=0.0, y1=0.0, x2=0.0, y2=0.0, stroke_width_cm=0.0)"),
        (sim.Vec2(0.1, 2), "Vec2(x=0.1, y=2.0)"),  # float32 fields shown by their shortest decimal
        (sim.RobotConfig(), "RobotConfig(width_cm=18.0, length_cm=18.0, rotation_center_forward_cm=0.0, rotation_center_strafe_cm=0.0, drive_type='differential', wheel_radius_m=0.03, track_width_m=0.15, wheelbase_m=0.15, line_sensors=[], distance_sensors=[])"),
        (sim.Pose2D(10, 0, 1.5707964), "Pose2D(x=10.000000, y=0.000000, theta=1.570796)"),
        (hal.TurnAxisSetting(), "TurnAxisSetting(mode=TurnAxisMode.WORLD_Z, sign=1.0)"),
        (hal.Motor(2), "Motor(port=2)"),
        (wheelsync.Stm32OdometryConfig(), "Stm32OdometryConfig(imu_ready_timeout_ms=1000, turn_axis='world_z')"),
        (localization.LocalizationConfig(), "LocalizationConfig(tick_period_ms=10, particle_count=128, process_translation_noise_m=0.002, process_translation_noise_per_m=0.02, process_heading_noise_rad=0.01, process_heading_noise_per_rad=0.05, observation_injection_ratio=0.35, resample_effective_sample_ratio=0.5, rng_seed=1592594996)"),
        (localization.SurfaceMeasurement(), "SurfaceMeasurement(kind=SurfaceKind.LINE, sensor=(0.0, 0.0), detected=True, sigma_cm=1.0)"),
        (kinematics.DifferentialKinematics(0.03, 0.15).get_kinematics_matrix(), "KinematicsMatrix(vx=[0.015, 0.015, 0.0, 0.0], vy=[0.0, 0.0, 0.0, 0.0], wz=[-0.19999999, 0.19999999, 0.0, 0.0])"),
    ],
    ids=lambda v: v if isinstance(v, str) and len(v) < 20 else None,
)
def test_repr_text(value, text):
    assert repr(value) == text


def test_large_map_repr_summarises():
    scene = map.WorldMap(200, 100, [map.MapSegment(map.MapSegment.LINE, i, 0, i, 100, 1) for i in range(7)])
    assert repr(scene) == "<WorldMap table_width_cm=200.0 table_height_cm=100.0 with 7 segments>"


def test_service_reprs_summarise_without_side_effects():
    world = sim.SimWorld()
    world.set_pose(sim.Pose2D(5, 6, 0))
    world.tick(0.1)
    assert repr(world) == "<SimWorld pose=Pose2D(x=5.000000, y=6.000000, theta=0.000000) kind=DrivetrainKind.DIFFERENTIAL segments=0 trace=2 poses>"
    service = localization.Localization(None, autostart=False)
    assert repr(service) == "<Localization stopped pose=Pose(x=0, y=0, z=0, heading=0) particles=0>"
    service.start()
    assert repr(service).startswith("<Localization running ")
    service.stop()


def test_stm32_odometry_repr_shows_its_config_and_path():
    odometry_source = wheelsync.Stm32Odometry(
        hal.MockIMU(), kinematics.DifferentialKinematics(0.03, 0.15), hal.MockOdometryBridge(), wheelsync.Stm32OdometryConfig(5, "yaw"))
    assert repr(odometry_source) == "<Stm32Odometry config=Stm32OdometryConfig(imu_ready_timeout_ms=5, turn_axis='yaw') path_length_m=0.0>"


@pytest.mark.parametrize(
    "cls, keywords",
    [
        (sim.SensorMount, {"name": "left", "analog_port": 4, "forward_cm": 6.0}),
        (sim.RobotConfig, {"wheel_radius_m": 0.035, "drive_type": "mecanum", "line_sensors": [_mount()]}),
        (sim.SimMotorMap, {"kind": sim.DrivetrainKind.MECANUM, "left_inverted": True, "coulomb_friction_rad_s2": 2.0}),
    ],
    ids=lambda v: getattr(v, "__name__", None),
)
def test_configuration_records_take_keywords_and_keep_other_defaults(cls, keywords):
    value = cls(**keywords)
    expected = cls()
    for name, given in keywords.items():
        setattr(expected, name, given)
    assert value == expected
    assert _fields(value) == _fields(expected)


@pytest.mark.parametrize("cls", [sim.SensorMount, sim.RobotConfig, sim.SimMotorMap])
def test_configuration_records_refuse_positions_and_unknown_keywords(cls):
    with pytest.raises(TypeError):
        cls(1.0)  # keyword-only: positional forms stay what they were (none)
    with pytest.raises(TypeError, match="wheel_radius"):
        cls(wheel_radius=0.03)  # the message lists the accepted keywords; a near miss shows


def test_keyword_values_convert_like_attributes():
    with pytest.raises(TypeError):
        sim.SimMotorMap(left_port=256)  # a byte, as the attribute
    assert sim.SimMotorMap(left_port=255).left_port == 255
    with pytest.raises(TypeError):
        sim.RobotConfig(width_cm="wide")


def test_pickled_state_of_wrong_size_is_refused():
    blank = sim.Vec2.__new__(sim.Vec2)  # what unpickling fills in
    with pytest.raises(ValueError, match=r"Vec2: pickled state has 3 values, expected 2"):
        blank.__setstate__((1.0, 2.0, 3.0))


def test_surface_measurement_takes_the_tuple_its_getter_returns():
    measurement = localization.SurfaceMeasurement(localization.SurfaceKind.LINE, (8.0, 1.6))
    assert measurement.sensor == pytest.approx((8.0, 1.6))
    again = localization.SurfaceMeasurement(localization.SurfaceKind.LINE, measurement.sensor)
    assert again == measurement
    again.sensor = [3, -1]
    assert again.sensor == (3.0, -1.0)
    for wrong in [(1.0, 2.0, 3.0), ("a", 1.0), "ab"]:
        with pytest.raises(RuntimeError):
            localization.SurfaceMeasurement(localization.SurfaceKind.LINE, wrong)


def test_localization_is_a_context_manager_that_stops_it():
    with localization.Localization(None) as service:
        assert repr(service).startswith("<Localization running ")
        service.observe(localization.Observation(foundation.Pose(1.0, 2.0, 0.0, 0.5)))
    assert repr(service).startswith("<Localization stopped ")
    assert service.get_pose().x == pytest.approx(1.0, abs=1e-3)  # still usable after the block

    with pytest.raises(KeyError):
        with localization.Localization(None) as failing:
            raise KeyError("propagates")
    assert repr(failing).startswith("<Localization stopped ")
