"""Distance-sensor readings as a measurement: each particle is scored by the range a ray cast
from its sensor into the table map would give, with a Gaussian-plus-random-reading model."""
import math

import numpy as np
import pytest

from kestrix import _localization_probe as probe
from kestrix import localization as loc
from kestrix.foundation import Pose
from kestrix.map import MapSegment, WorldMap

Range = loc.Observation.RangeMeasurement
UNMEASURED = (math.inf, math.inf, math.inf)


@pytest.fixture
def box_table():
    """200 x 100 cm with one 10 cm thick wall, its near face at x = 145 cm, from y = 0 to 60 cm."""
    return WorldMap(200.0, 100.0, [MapSegment(MapSegment.WALL, 150.0, 0.0, 150.0, 60.0, 10.0)])


def log_score(measured, expected, noise_cm=2.0, random_share=0.05, max_range=300.0):
    z = (min(measured, max_range) - min(expected, max_range)) / noise_cm
    gaussian = math.exp(-0.5 * z * z) / (noise_cm * math.sqrt(2 * math.pi))
    return math.log((1 - random_share) * gaussian + random_share / max_range + 1e-300)


# Particles (x m, y m, heading rad) and the range a sensor 5 cm ahead of the centre, looking
# straight ahead, sees from each: to the wall's face, past the wall's end, to the borders.
CASES = [
    ((0.50, 0.30, 0.0), 145.0 - 55.0),           # ahead: the thick wall's near face
    ((0.50, 0.80, 0.0), 200.0 - 55.0),           # above the wall's end: the right border
    ((1.00, 0.50, math.pi / 2), 100.0 - 55.0),   # facing +y: the top border
    ((1.00, 0.50, math.pi), 100.0 - 5.0),        # facing -x: the left border
    ((1.80, 0.30, math.pi), 180.0 - 5.0 - 155.0),  # facing -x from beyond the wall: its far face
]


@pytest.mark.parametrize("measured", [40.0, 90.0, 145.0])
def test_weights_follow_the_ray_cast_and_the_noise_model(box_table, measured):
    config = loc.LocalizationConfig(observation_injection_ratio=0.0, resample_effective_sample_ratio=0.0)
    native = probe.ParticleFilter(config, box_table)
    rows = np.array([[x, y, h, 1.0 / len(CASES)] for (x, y, h), _ in CASES])
    native.set_cloud(rows)
    observation = loc.Observation(Pose(0.0, 0.0, 0.0, 0.0), UNMEASURED)
    observation.range_measurements = [Range((5.0, 0.0), 0.0, measured, 300.0)]
    native.apply_observation(observation)
    scores = np.array([log_score(measured, expected) for _, expected in CASES])
    expected_weights = np.exp(scores - scores.max())
    expected_weights /= expected_weights.sum()
    np.testing.assert_allclose(native.particles[:, 4], expected_weights, rtol=1e-4, atol=1e-12)


def test_a_reading_at_max_range_means_nothing_within_range(box_table):
    config = loc.LocalizationConfig(observation_injection_ratio=0.0, resample_effective_sample_ratio=0.0)
    native = probe.ParticleFilter(config, box_table)
    native.set_cloud(np.array([[0.5, 0.3, 0.0, 0.5], [1.0, 0.5, math.pi, 0.5]]))  # 90 cm and 95 cm ahead
    observation = loc.Observation(Pose(0.0, 0.0, 0.0, 0.0), UNMEASURED)
    observation.range_measurements = [Range((5.0, 0.0), 0.0, 45.0, 45.0)]  # beyond a 45 cm sensor
    native.apply_observation(observation)
    assert native.particles[0, 4] == pytest.approx(0.5) and native.particles[1, 4] == pytest.approx(0.5)


def test_the_robot_finds_itself_from_walls_alone(box_table):
    truth = Pose(1.0, 0.3, 0.0, 0.1)  # facing the wall's near face, 40 cm ahead
    mounts = [((5.0, 0.0), 0.0), ((4.0, 4.0), math.pi / 4), ((4.0, -4.0), -math.pi / 4), ((0.0, 4.0), math.pi / 2),
              ((-5.0, 0.0), math.pi), ((0.0, -4.0), -math.pi / 2)]
    config = loc.LocalizationConfig(particle_count=5000, global_start=True, rng_seed=17, observation_injection_ratio=0.0)
    # A still robot: each tick only adds the process noise, which lets the cloud settle.
    service = loc.Localization(probe.StillOdometry(), config, box_table, autostart=False)
    observation = loc.Observation(Pose(math.nan, math.nan, 0.0, math.nan), UNMEASURED)
    observation.range_measurements = [Range(s, a, true_range(box_table, truth, s, a), 300.0) for s, a in mounts]
    for _ in range(60):
        service.tick()
        service.observe(observation)
    estimate = service.get_pose()
    assert math.hypot(estimate.x - truth.x, estimate.y - truth.y) < 0.03
    assert abs(math.remainder(estimate.heading - truth.heading, math.tau)) < math.radians(5)


def true_range(table, pose, sensor, mount_angle):
    """Ray cast written out for this test: nearest crossing of the ray with every wall outline
    edge and border, cm."""
    c, s = math.cos(pose.heading), math.sin(pose.heading)
    ox = 100 * pose.x + sensor[0] * c - sensor[1] * s
    oy = 100 * pose.y + sensor[0] * s + sensor[1] * c
    dx, dy = math.cos(pose.heading + mount_angle), math.sin(pose.heading + mount_angle)
    w, h = table.table_width_cm, table.table_height_cm
    edges = [(0, 0, w, 0), (w, 0, w, h), (w, h, 0, h), (0, h, 0, 0), (145, 0, 145, 60), (155, 0, 155, 60),
             (145, 0, 155, 0), (145, 60, 155, 60)]
    best = math.inf
    for x1, y1, x2, y2 in edges:
        ex, ey = x2 - x1, y2 - y1
        den = ey * dx - ex * dy
        if abs(den) < 1e-12:
            continue
        ax, ay = x1 - ox, y1 - oy
        t, u = (ax * ey - ay * ex) / den, (ax * dy - ay * dx) / den
        if t >= 0 and 0 <= u <= 1:
            best = min(best, t)
    return best


def test_range_measurement_is_a_value_record():
    import copy
    import pickle

    m = Range((5.0, -1.5), 0.25, 42.5, 80.0)
    assert repr(m) == "RangeMeasurement(sensor=(5.0, -1.5), mount_angle_rad=0.25, range_cm=42.5, max_range_cm=80.0)"
    assert pickle.loads(pickle.dumps(m)) == m == copy.copy(m) != Range((5.0, -1.5), 0.25, 42.0, 80.0)
    observation = loc.Observation(Pose(0.1, 0.2, 0.0, 0.0), UNMEASURED)
    observation.range_measurements = [m]
    observation.range_measurements[0].range_cm = 50.0  # elements refer to the stored readings
    assert observation.range_measurements[0].range_cm == 50.0
    assert "range_measurements=[RangeMeasurement(" in repr(observation)
    assert pickle.loads(pickle.dumps(observation)) == observation
