"""KLD-sampling: the cloud size stays between its bounds, shrinks when converged, grows when
spread, and follows the sample bound of Fox (2003) against the exact chi-square quantile."""
import math

import numpy as np
import pytest
from scipy.stats import chi2

from kestrix import localization as loc
from kestrix.foundation import Pose

EPSILON, Z = 0.05, 2.326  # the defaults; Z is the 0.99 quantile


def occupied_bins(cloud, size_m=0.05, heading_rad=math.radians(10)):
    keys = np.stack([np.floor(cloud[:, 0] / size_m), np.floor(cloud[:, 1] / size_m), np.floor(cloud[:, 2] / heading_rad)])
    return len({tuple(k) for k in keys.T})


def kld_service(low, high, table=None, **options):
    config = loc.LocalizationConfig(particle_count=200, kld_min_particles=low, kld_max_particles=high, rng_seed=13,
                                    **options)
    return loc.Localization(None, config, table)


@pytest.mark.parametrize("low, high", [(20, 2000), (100, 400), (50, 50)])
def test_the_size_stays_within_its_bounds(low, high, empty_table):
    service = kld_service(low, high, empty_table, global_start=True)
    sizes = [len(service.particles())]
    for sigma in [(math.inf,) * 3, (0.3, 0.3, 1.0), (0.05, 0.05, 0.2), (0.005, 0.005, 0.01), (0.005, 0.005, 0.01)]:
        service.observe(loc.Observation(Pose(1.0, 0.7, 0.0, 0.5), sigma))
        sizes.append(len(service.particles()))
    assert all(low <= n <= high for n in sizes), sizes
    assert sizes[0] == high  # a global start draws the largest cloud


def test_a_converged_cloud_is_small_and_a_spread_one_is_large(empty_table):
    service = kld_service(20, 3000, empty_table, global_start=True)
    service.observe(loc.Observation(Pose(1.0, 0.7, 0.0, 0.5), (math.inf,) * 3))
    spread = len(service.particles())
    for _ in range(3):
        service.observe(loc.Observation(Pose(1.0, 0.7, 0.0, 0.5), (0.003, 0.003, 0.005)))
    converged = len(service.particles())
    assert spread == 3000 and converged < 200, (spread, converged)


@pytest.mark.parametrize("sigma", [(0.05, 0.05, 0.3), (0.1, 0.1, 0.5), (0.02, 0.02, 0.1)])
def test_the_size_meets_the_chi_square_bound(sigma, empty_table):
    service = kld_service(10, 100000, empty_table, global_start=True, observation_injection_ratio=0.0)
    service.observe(loc.Observation(Pose(1.0, 0.7, 0.0, 0.5), sigma))
    cloud = service.particles()
    k = occupied_bins(cloud)
    exact = chi2.ppf(0.99, k - 1) / (2 * EPSILON)
    assert k > 5
    # Fox's approximation is within a percent or two of the exact quantile; the sampler stops at
    # the first count that reaches the bound of the bins found so far.
    assert exact * 0.97 <= len(cloud) <= exact * 1.03 + 2, (k, exact, len(cloud))


def test_off_keeps_the_fixed_count():
    service = loc.Localization(None, loc.LocalizationConfig(particle_count=77))
    for _ in range(3):
        service.observe(loc.Observation(Pose(0.3, 0.3, 0.0, 0.0), (0.002, 0.002, 0.004)))
    assert len(service.particles()) == 77
