"""Confidence: the cloud's covariance (headings as a circular quantity), effective sample size
and the converged / lost verdicts, against numpy on the same cloud."""
import math

import numpy as np
import pytest

from kestrix import _localization_probe as probe
from kestrix import localization as loc
from kestrix.foundation import Pose


def numpy_confidence(cloud):
    x, y, heading, w = cloud.T
    w = w / w.sum()
    mean_heading = math.atan2(np.sum(w * np.sin(heading)), np.sum(w * np.cos(heading)))
    deviation = np.mod(heading - mean_heading + math.pi, 2 * math.pi) - math.pi
    # Positions about their weighted mean, headings about their circular mean.
    rows = np.stack([x - np.sum(w * x), y - np.sum(w * y), deviation])
    covariance = (rows * w) @ rows.T
    return covariance, 1.0 / np.sum(w * w)


@pytest.mark.parametrize(
    "observed, sigma",
    [
        (Pose(0.5, 0.5, 0.0, 0.3), (0.03, 0.02, 0.2)),
        (Pose(1.2, 0.2, 0.0, 3.1), (0.05, 0.05, 0.3)),  # headings across the seam at pi
        (Pose(0.7, 0.4, 0.0, -1.0), (0.004, math.inf, 0.05)),
    ],
)
def test_covariance_and_sample_size_match_numpy(observed, sigma):
    service = loc.Localization(None, loc.LocalizationConfig(particle_count=300, rng_seed=21))
    service.observe(loc.Observation(observed, tuple(s * 3 if math.isfinite(s) else s for s in sigma)))
    service.observe(loc.Observation(Pose(observed.x + 0.01, observed.y, 0.0, observed.heading), sigma))
    cloud, confidence = service.particles(), service.confidence()
    covariance, ess = numpy_confidence(cloud)
    assert confidence.covariance.shape == (3, 3)
    np.testing.assert_allclose(confidence.covariance, covariance, rtol=1e-9, atol=1e-15)
    assert confidence.effective_sample_size == pytest.approx(ess, rel=1e-12)
    assert 1.0 <= confidence.effective_sample_size <= 300.0 and confidence.particle_count == 300
    assert confidence.estimate == service.get_pose()


def test_a_cloud_across_the_seam_has_a_small_heading_variance():
    service = loc.Localization(None, loc.LocalizationConfig(particle_count=200))
    service.observe(loc.Observation(Pose(0.5, 0.5, 0.0, math.pi - 0.001), (0.01, 0.01, 0.02)))
    headings = service.particles()[:, 2]
    assert headings.min() < -3.0 and headings.max() > 3.0  # on both sides of the seam
    assert service.confidence().covariance[2, 2] < 0.02**2 * 4


@pytest.mark.parametrize(
    "position_sd, heading_sd, converged, lost",
    [
        (0.02, math.radians(2), True, False),
        (0.1, math.radians(2), False, False),
        (0.02, math.radians(20), False, False),
        (0.6, math.radians(2), False, True),
        (0.02, math.radians(60), False, True),
    ],
)
def test_verdicts_follow_the_documented_thresholds(position_sd, heading_sd, converged, lost):
    rng = np.random.default_rng(5)
    n = 4000
    rows = np.stack([1.0 + rng.normal(0, position_sd, n), 1.0 + rng.normal(0, position_sd, n),
                     rng.normal(0, heading_sd, n), np.full(n, 1.0 / n)], axis=1)
    native = probe.ParticleFilter(loc.LocalizationConfig())
    native.set_cloud(rows)
    confidence = native.confidence()
    position_spread = math.sqrt(confidence.covariance[0, 0] + confidence.covariance[1, 1])
    heading_spread = math.sqrt(confidence.covariance[2, 2])
    assert (confidence.converged, confidence.lost) == (converged, lost), (position_spread, heading_spread)
    assert confidence.converged == (position_spread <= 0.05 and heading_spread <= math.radians(5))


def test_before_any_cloud_the_confidence_is_empty():
    confidence = loc.Localization(None).confidence()
    assert confidence.particle_count == 0 and confidence.effective_sample_size == 0.0
    assert not confidence.converged and not confidence.lost and confidence.recovery_share == 0.0
    assert (confidence.covariance == 0).all()
    assert "converged=False" in repr(confidence)
