"""Fast mode against the filter's model: the motion noise's mean, spread and tails, and an
observation's weights against the default mode's on the same small cloud."""
import math

import numpy as np
import pytest

from kestrix import _localization_probe as probe
from kestrix import localization as loc
from kestrix.foundation import Pose
from kestrix.map import MapSegment, WorldMap

COUNT = 60000
# Five standard errors: a correct draw misses by chance about once in two million checks.
Z = 5.0
# P(|N(0, 1)| > 2)
TWO_SIGMA_SHARE = 0.04550026389635842

TABLE = WorldMap(200.0, 150.0, [MapSegment(MapSegment.WALL, 100.0, 0.0, 100.0, 60.0, 6.0),
                                MapSegment(MapSegment.LINE, 20.0, 75.0, 180.0, 75.0, 2.0)])


def moved_cloud(delta, heading, odometry_heading, heading_aware, threads=2, seed=11):
    config = loc.LocalizationConfig(particle_count=COUNT, rng_seed=seed, fast_mode=True, fast_mode_threads=threads,
                                    heading_aware_motion=heading_aware)
    f = probe.ParticleFilter(config)
    f.seed_cloud(Pose(1.0, 1.0, 0.0, heading), 1e-6, 1e-6, 1e-6)
    start = f.particles.copy()
    f.predict_in_frame(*delta, odometry_heading)
    return start, f.particles, config


def model_sigmas(delta, config):
    travelled = math.hypot(delta[0], delta[1])
    return (max(1e-6, travelled * config.process_translation_noise_per_m + config.process_translation_noise_m),
            max(1e-6, abs(delta[2]) * config.process_heading_noise_per_rad + config.process_heading_noise_rad))


@pytest.mark.parametrize("delta, heading, odometry_heading, heading_aware", [
    ((0.1, 0.05, 0.2), 0.0, 0.0, False),      # table axes
    ((0.3, -0.1, -0.4), 1.0, 0.0, False),     # table axes: the particle's heading plays no part
    ((0.1, 0.0, 0.1), 0.5, 0.2, True),        # turned by the particle's heading less the odometry's
    ((0.05, 0.2, 0.0), -3.0, 2.9, True),      # across the wrap of the headings
])
def test_predict_noise_matches_the_motion_model(delta, heading, odometry_heading, heading_aware):
    start, cloud, config = moved_cloud(delta, heading, odometry_heading, heading_aware)
    sigma_t, sigma_h = model_sigmas(delta, config)
    turn = heading - odometry_heading if heading_aware else 0.0
    expected_dx = math.cos(turn) * delta[0] - math.sin(turn) * delta[1]
    expected_dy = math.sin(turn) * delta[0] + math.cos(turn) * delta[1]
    heading_noise = np.angle(np.exp(1j * (cloud[:, 3] - start[:, 3] - delta[2])))
    for name, noise, sigma in (("x", cloud[:, 0] - start[:, 0] - expected_dx, sigma_t),
                               ("y", cloud[:, 1] - start[:, 1] - expected_dy, sigma_t),
                               ("heading", heading_noise, sigma_h)):
        # float32 positions round each move by up to half a unit in the last place of 1 m
        assert abs(noise.mean()) < Z * sigma / math.sqrt(COUNT) + 1e-7, name
        assert noise.std() == pytest.approx(sigma, rel=Z / math.sqrt(2 * COUNT) + 1e-4), name
        share = np.mean(np.abs(noise) > 2 * sigma)
        assert share == pytest.approx(TWO_SIGMA_SHARE, abs=Z * math.sqrt(TWO_SIGMA_SHARE / COUNT)), name
    independent = np.corrcoef(np.stack([cloud[:, 0] - start[:, 0], cloud[:, 1] - start[:, 1], heading_noise]))
    assert np.all(np.abs(independent[np.triu_indices(3, 1)]) < Z / math.sqrt(COUNT))


def test_predict_is_seeded_and_reproducible():
    delta = (0.1, 0.0, 0.1)
    _, first, _ = moved_cloud(delta, 0.3, 0.0, True, seed=5)
    _, again, _ = moved_cloud(delta, 0.3, 0.0, True, seed=5)
    _, other, _ = moved_cloud(delta, 0.3, 0.0, True, seed=6)
    assert np.array_equal(first, again)
    assert np.mean(first[:, 0] == other[:, 0]) < 0.01


def small_cloud():
    """Rows of (x, y, heading, weight): around the fix, far from it, at the headings' wrap."""
    rng = np.random.default_rng(3)
    rows = np.column_stack([rng.uniform(0.3, 1.7, 300), rng.uniform(0.2, 1.3, 300), rng.uniform(-math.pi, math.pi, 300),
                            np.full(300, 1 / 300)])
    rows[:3, :3] = [[0.5, 0.7, 3.1], [0.51, 0.69, -3.12], [0.5, 0.7, -math.pi]]
    return rows.astype(np.float32).astype(np.float64)


def observation(sigma, surfaces=(), ranges=()):
    o = loc.Observation(Pose(0.5, 0.7, 0.0, 3.13), sigma)
    o.surface_measurements = [loc.SurfaceMeasurement(loc.SurfaceKind(kind), offset, detected)
                              for kind, offset, detected in surfaces]
    o.range_measurements = [loc.Observation.RangeMeasurement(offset, angle, reading, 100.0)
                            for offset, angle, reading in ranges]
    return o


@pytest.mark.parametrize("reading", [
    observation((0.05, 0.05, 0.3)),
    observation((0.02, 0.02, 0.1)),
    observation((0.001, 0.001, 0.001)),                      # all but a few particles underflow to 0
    observation((math.inf, 0.05, math.inf)),                 # only y measured
    observation((0.2, 0.2, 0.5), surfaces=[(0, (8.0, 0.0), True), (1, (0.0, 6.0), False)]),
    observation((math.inf, math.inf, math.inf), ranges=[((8.0, 0.0), 0.0, 40.0), ((0.0, 5.0), 1.57, 60.0)]),
], ids=["pose", "tight", "underflow", "one axis", "surfaces", "ranges"])
def test_observation_weights_match_the_default_modes_model(reading):
    rows = small_cloud()
    weights = []
    for fast in (False, True):
        # No resampling and no redraw: the weights are the normalised likelihoods themselves.
        config = loc.LocalizationConfig(particle_count=len(rows), fast_mode=fast, observation_injection_ratio=0.0,
                                        resample_effective_sample_ratio=0.0)
        f = probe.ParticleFilter(config, TABLE)
        f.set_cloud(rows)
        f.apply_observation(reading)
        assert np.array_equal(f.particles[:, [0, 1, 3]].astype(np.float32), rows[:, :3].astype(np.float32))
        weights.append(f.particles[:, 4])
        estimate = f.estimate
        assert estimate.x == pytest.approx(float(weights[-1] @ f.particles[:, 0]), abs=1e-6)
    exact, fast = weights
    assert fast.sum() == pytest.approx(1.0, abs=1e-12)
    np.testing.assert_allclose(fast, exact, rtol=1e-9, atol=1e-300)


def test_observation_resamples_by_the_weights_and_redraws_around_the_fix():
    config = loc.LocalizationConfig(particle_count=40000, fast_mode=True, rng_seed=2, observation_injection_ratio=0.25)
    f = probe.ParticleFilter(config)
    f.seed_cloud(Pose(1.0, 1.0, 0.0, 0.0), 0.1, 0.1, 0.2)
    before = f.particles.copy()
    sigma = (0.03, 0.03, 0.1)
    f.apply_observation(loc.Observation(Pose(1.05, 0.98, 0.0, 0.05), sigma))
    cloud = f.particles
    redrawn, kept = cloud[:10000], cloud[10000:]
    # The redrawn front follows the fix's Gaussian.
    for column, centre, s in ((0, 1.05, sigma[0]), (1, 0.98, sigma[1]), (3, 0.05, sigma[2])):
        assert redrawn[:, column].mean() == pytest.approx(centre, abs=Z * s / 100)
        assert redrawn[:, column].std() == pytest.approx(s, rel=Z / math.sqrt(2 * 10000))
    # The rest was resampled from the prior cloud by the fix's likelihood: prior N(1, 0.1) times
    # N(1.05, 0.03) is N(1.0459, 0.0287) in x.
    precision = 1 / 0.1 ** 2 + 1 / 0.03 ** 2
    posterior_mean = (1.0 / 0.1 ** 2 + 1.05 / 0.03 ** 2) / precision
    assert kept[:, 0].mean() == pytest.approx(posterior_mean, abs=0.002)
    assert kept[:, 0].std() == pytest.approx(precision ** -0.5, rel=0.05)
    assert np.isin(kept[:, 0], before[:, 0]).all()  # drawn from the cloud, not made up
    # The weights are the likelihoods of the fix, normalised.
    assert cloud[:, 4].sum() == pytest.approx(1.0)
