"""Records of kestrix.localization: defaults, docstrings and the conversion rules."""
import math
import pickle
from types import SimpleNamespace

import numpy as np
import pytest

from kestrix import localization as loc
from kestrix.foundation import Pose
from kestrix.map import SensorOffset

SIGMA_LENGTH = "sigma must have exactly 3 elements (x, y, theta)"


def test_module_surface_and_docstrings():
    assert loc.__doc__ == (
        "Python bindings for libtrq-localization (Phase-2 pass-through upgraded with a Phase-6 particle-filter core)."
    )
    public = [name for name in vars(loc) if not name.startswith("_")]
    assert public == ["SurfaceKind", "SurfaceMeasurement", "Observation", "LocalizationConfig", "Localization"]
    assert loc.SurfaceMeasurement.__doc__ == (
        "Map-projected boolean sensor observation used as a soft particle likelihood."
    )
    assert loc.Observation.__doc__ == (
        "Soft-snap observation pushed by Resync-Steps.\n\nsigma is the per-axis (x, y, theta) measurement standard "
        "deviation. An axis with infinite sigma is left untouched."
    )
    assert loc.Observation.__init__.__doc__.rstrip().endswith(
        "Construct an Observation. ``sigma`` accepts any 3-element sequence (list, tuple, numpy array). "
        "Use ``math.inf`` on an axis to leave it untouched."
    )
    assert loc.LocalizationConfig.__doc__ == (
        "Configuration for the Localization background tick loop and particle filter."
    )
    assert loc.LocalizationConfig.tick_period_ms.__doc__ == "Background tick period in milliseconds (default 10 = 100 Hz)."


def test_config_defaults_in_field_order():
    for config in (loc.LocalizationConfig(), loc.LocalizationConfig(tick_period_ms=10)):
        assert (
            config.tick_period_ms,
            config.particle_count,
            config.process_translation_noise_m,
            config.process_translation_noise_per_m,
            config.process_heading_noise_rad,
            config.process_heading_noise_per_rad,
            config.observation_injection_ratio,
            config.resample_effective_sample_ratio,
            config.rng_seed,
        ) == (10, 128, 0.002, 0.02, 0.01, 0.05, 0.35, 0.5, 1592594996)


@pytest.mark.parametrize("kwargs", [{"rng_seed": -1}, {"rng_seed": 2**32}, {"particle_count": 2**31}, {"tick_period_ms": 1.5}])
def test_config_rejects_out_of_range_integers(kwargs):
    with pytest.raises(TypeError):
        loc.LocalizationConfig(**kwargs)


def test_observation_and_measurement_defaults():
    o = loc.Observation()
    assert o.pose == Pose() and o.sigma == (0.001, 0.001, 0.001) and o.surface_measurements == []
    assert loc.Observation(Pose(1, 2, 3, 0.5)).sigma == (0.001, 0.001, 0.001)
    m = loc.SurfaceMeasurement()
    assert (m.kind, m.sensor, m.detected, m.sigma_cm) == (loc.SurfaceKind.LINE, (0.0, 0.0), True, 1.0)


@pytest.mark.parametrize(
    "sigma, expected",
    [
        ([0.01, 0.01, math.inf], (0.01, 0.01, math.inf)),
        ((0.01, 0.01, 0.02), (0.01, 0.01, 0.02)),
        (np.array([0.01, 0.01, 0.02]), (0.01, 0.01, 0.02)),
        (np.array([[1], [2], [3]], dtype=np.int8), (1.0, 2.0, 3.0)),
        (np.array([0.5, 0.25, 2.0], dtype=np.float32), (0.5, 0.25, 2.0)),
        (range(3), (0.0, 1.0, 2.0)),
    ],
)
def test_sigma_accepted(sigma, expected):
    assert loc.Observation(Pose(), sigma).sigma == expected
    o = loc.Observation()
    o.sigma = sigma
    assert o.sigma == expected
    assert all(type(v) is float for v in o.sigma)


def test_sigma_keeps_nan():
    assert math.isnan(loc.Observation(Pose(), [math.nan, 1, 1]).sigma[0])


@pytest.mark.parametrize(
    "sigma, error, text",
    [
        ([1, 2], ValueError, SIGMA_LENGTH),
        ([1, 2, 3, 4], ValueError, SIGMA_LENGTH),
        (np.array([[1.0, 2.0, 3.0]]), ValueError, SIGMA_LENGTH),
        (0.5, TypeError, "Object of type 'float' is not an instance of 'sequence'"),
        (["a", 1, 2], RuntimeError, None),
    ],
)
def test_sigma_rejected(sigma, error, text):
    with pytest.raises(error) as raised:
        loc.Observation(Pose(), sigma)
    if text is not None:
        assert str(raised.value) == text
    o = loc.Observation()
    with pytest.raises(error):
        o.sigma = sigma
    assert o.sigma == (0.001, 0.001, 0.001)


def test_sensor_from_any_object_with_the_two_attributes():
    m = loc.SurfaceMeasurement(loc.SurfaceKind.LINE, SimpleNamespace(forward_cm=5, strafe_cm=-2))
    assert (m.sensor, m.forward_cm, m.strafe_cm, m.detected, m.sigma_cm) == ((5.0, -2.0), 5.0, -2.0, True, 1.0)
    offset = SensorOffset(1.5, 2.5)
    m.sensor = offset
    offset.forward_cm = 9.0  # copied in, not referenced
    assert m.sensor == (1.5, 2.5)
    with pytest.raises(RuntimeError):
        m.sensor = 3
    with pytest.raises(RuntimeError):
        loc.SurfaceMeasurement(loc.SurfaceKind.WALL, SimpleNamespace(forward_cm="x", strafe_cm=0))


def test_surface_measurements_list_semantics():
    o = loc.Observation()
    first, second = loc.SurfaceMeasurement(), loc.SurfaceMeasurement(loc.SurfaceKind.WALL, SensorOffset(1, 2), False, 3.0)
    o.surface_measurements.append(first)
    assert o.surface_measurements == []
    o.surface_measurements = [first, second]
    first.sigma_cm = 9.0  # the observation holds copies
    stored = o.surface_measurements
    assert [m.sigma_cm for m in stored] == [1.0, 3.0]
    stored[0].detected = False
    assert o.surface_measurements[0].detected is False
    element = o.surface_measurements[1]
    del o, stored
    assert element.kind == loc.SurfaceKind.WALL and element.sensor == (1.0, 2.0)


def test_pose_attribute_refers_to_the_observation():
    o = loc.Observation(Pose(1, 2, 3, 0.5))
    o.pose.x = 7.0
    assert o.pose == Pose(7, 2, 3, 0.5)
    o.pose = Pose(0, 0, 0, 1)
    assert o.pose.heading == 1.0


def test_surface_kind_enumeration():
    K = loc.SurfaceKind
    assert K(1) == K.WALL and int(K.WALL) == 1 and K.WALL.value == 1 and K.WALL.name == "WALL"
    assert K.LINE != 0
    assert repr(K.WALL) == "<SurfaceKind.WALL: 1>" and str(K.LINE) == "SurfaceKind.LINE"
    assert list(K.__members__) == ["LINE", "WALL"]
    assert pickle.loads(pickle.dumps(K.WALL)) == K.WALL
    assert not hasattr(loc, "LINE")
    assert int(K(200)) == 200
    with pytest.raises(TypeError):
        K(300)
