"""Fast mode: counter-based draws and the cloud split over threads. Results do not depend on
the thread count; the draws have the noise model's spread; the default mode is untouched."""
import math

import numpy as np
import pytest

from kestrix import _localization_probe as probe
from kestrix import localization as loc
from kestrix.foundation import Pose
from kestrix.map import MapSegment, WorldMap

TABLE = WorldMap(200.0, 150.0, [MapSegment(MapSegment.WALL, 100.0, 0.0, 100.0, 60.0, 6.0),
                                MapSegment(MapSegment.LINE, 20.0, 75.0, 180.0, 75.0, 2.0)])


def scripted_run(threads, count=20000, **options):
    config = loc.LocalizationConfig(particle_count=count, rng_seed=9, fast_mode=True, fast_mode_threads=threads,
                                    **options)
    f = probe.ParticleFilter(config, TABLE)
    f.seed_cloud(Pose(0.5, 0.7, 0.0, 0.3), 0.05, 0.05, 0.2)
    f.predict_in_frame(0.02, 0.0, 0.05, 0.1)
    observation = loc.Observation(Pose(0.52, 0.71, 0.0, 0.35), (0.02, 0.02, 0.1))
    observation.range_measurements = [loc.Observation.RangeMeasurement((8.0, 0.0), 0.0, 40.0, 100.0)]
    observation.surface_measurements = [loc.SurfaceMeasurement(loc.SurfaceKind.LINE, (8.0, 0.0), False)]
    f.apply_observation(observation)
    f.predict_in_frame(-0.01, 0.01, -0.02, 0.15)
    return f.particles, f.estimate


@pytest.mark.parametrize("options", [{}, {"heading_aware_motion": True}])
def test_results_do_not_depend_on_the_thread_count(options):
    one, estimate_one = scripted_run(1, **options)
    for threads in (2, 3, 8):
        cloud, estimate = scripted_run(threads, **options)
        assert (cloud == one).all(), threads
        assert estimate == estimate_one


def test_predict_noise_has_the_configured_spread():
    config = loc.LocalizationConfig(particle_count=50000, fast_mode=True, process_translation_noise_m=0.01,
                                    process_translation_noise_per_m=0.0, process_heading_noise_rad=0.02,
                                    process_heading_noise_per_rad=0.0)
    f = probe.ParticleFilter(config)
    f.seed_cloud(Pose(1.0, 1.0, 0.0, 0.0), 1e-6, 1e-6, 1e-6)
    f.predict(0.1, 0.0, 0.0)
    cloud = f.particles
    for column, mean, sd in ((0, 1.1, 0.01), (1, 1.0, 0.01), (3, 0.0, 0.02)):
        assert np.mean(cloud[:, column]) == pytest.approx(mean, abs=4 * sd / math.sqrt(50000))
        assert np.std(cloud[:, column]) == pytest.approx(sd, rel=0.02)
    assert abs(np.corrcoef(cloud[:, 0], cloud[:, 1])[0, 1]) < 0.02  # x and y noise independent


def test_successive_operations_draw_afresh():
    f = probe.ParticleFilter(loc.LocalizationConfig(particle_count=1000, fast_mode=True))
    f.seed_cloud(Pose(1.0, 1.0, 0.0, 0.0), 1e-6, 1e-6, 1e-6)
    f.predict(0.0, 0.0, 0.0)
    first = f.particles[:, 0] - 1.0
    f.predict(0.0, 0.0, 0.0)
    second = f.particles[:, 0] - 1.0 - first
    assert abs(np.corrcoef(first, second)[0, 1]) < 0.1


def test_the_service_localizes_in_fast_mode():
    service = loc.Localization(None, loc.LocalizationConfig(particle_count=20000, fast_mode=True), TABLE)
    service.observe(loc.Observation(Pose(0.5, 0.7, 0.0, 0.3), (0.01, 0.01, 0.02)))
    service.observe(loc.Observation(Pose(0.5, 0.7, 0.0, 0.3), (0.01, 0.01, 0.02)))
    estimate = service.get_pose()
    assert abs(estimate.x - 0.5) < 0.005 and abs(estimate.y - 0.7) < 0.005 and abs(estimate.heading - 0.3) < 0.01
