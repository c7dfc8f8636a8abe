"""Augmented recovery: a cloud that is confidently wrong is partly redrawn over the free area when
the short-term likelihood falls below the long-term one, and finds the robot again; a cloud that
tracks well is left alone."""
import math

import numpy as np
import pytest

from kestrix import _localization_probe as probe
from kestrix import localization as loc
from kestrix.foundation import Pose

HERE, THERE = Pose(0.4, 0.4, 0.0, 0.2), Pose(1.5, 1.1, 0.0, -2.0)
FIX = (0.05, 0.05, 0.3)


def service_with(alpha_slow, alpha_fast, table, seed=3):
    # No redrawing around observations: only recovery can move a cloud that sits elsewhere.
    config = loc.LocalizationConfig(particle_count=2000, observation_injection_ratio=0.0, rng_seed=seed,
                                    recovery_alpha_slow=alpha_slow, recovery_alpha_fast=alpha_fast)
    # A still odometry: after the first fix the service follows it, rather than re-seeding at each fix.
    return loc.Localization(probe.StillOdometry(), config, table, autostart=False)


def distance(a, b):
    return math.hypot(a.x - b.x, a.y - b.y)


@pytest.mark.parametrize("seed", [3, 4, 5])
def test_a_kidnapped_cloud_recovers(empty_table, seed):
    service = service_with(0.001, 0.1, empty_table, seed)
    for _ in range(20):
        service.observe(loc.Observation(HERE, FIX))  # the first one seeds the cloud at HERE
        service.tick()
    assert service.confidence().recovery_share < 0.05 and distance(service.get_pose(), HERE) < 0.02
    shares = []
    for _ in range(60):
        service.tick()  # the robot was carried away: every fix now says THERE
        service.observe(loc.Observation(THERE, FIX))
        shares.append(service.confidence().recovery_share)
    assert max(shares) > 0.05  # recovery redrew part of the cloud
    # Found again, as closely as fixes of this sigma (5 cm, 0.3 rad) allow.
    assert distance(service.get_pose(), THERE) < 0.08
    assert abs(math.remainder(service.get_pose().heading - THERE.heading, math.tau)) < 0.4


def test_without_recovery_the_kidnapped_cloud_stays_where_it_was(empty_table):
    service = service_with(0.0, 0.0, empty_table)
    for _ in range(20):
        service.observe(loc.Observation(HERE, FIX))  # the first one seeds the cloud at HERE
        service.tick()
    for _ in range(60):
        service.observe(loc.Observation(THERE, FIX))
        service.tick()
    assert distance(service.get_pose(), THERE) > 0.5 and service.confidence().recovery_share == 0.0


def test_a_tracking_cloud_is_left_alone(empty_table, sequence_odometry):
    def tracking_service(alpha_slow, alpha_fast):
        config = loc.LocalizationConfig(particle_count=2000, observation_injection_ratio=0.0, rng_seed=3,
                                        recovery_alpha_slow=alpha_slow, recovery_alpha_fast=alpha_fast)
        odometry = sequence_odometry([])
        return loc.Localization(odometry, config, empty_table, autostart=False), odometry

    (service, odometry), (plain, plain_odometry) = tracking_service(0.001, 0.1), tracking_service(0.0, 0.0)
    rng = np.random.default_rng(7)
    shares, errors, plain_errors = [], [], []
    for step in range(80):
        # The robot drives along +x; its odometry follows it, fixes scatter as a real sensor's would.
        truth = Pose(0.4 + 0.005 * step, 0.4, 0.0, 0.0)
        noisy = Pose(truth.x + rng.normal(0, 0.01), truth.y + rng.normal(0, 0.01), 0.0, truth.heading + rng.normal(0, 0.05))
        for s, o in ((service, odometry), (plain, plain_odometry)):
            o.readings += [truth, truth]  # one for the tick (which moves the cloud), one for the observation
            s.tick()  # the first one seeds the cloud at the odometry's pose, here the table pose
            s.observe(loc.Observation(noisy, FIX))
        shares.append(service.confidence().recovery_share)
        errors.append(distance(service.get_pose(), truth))
        plain_errors.append(distance(plain.get_pose(), truth))
    assert max(shares) < 0.1 and np.mean(shares) < 0.02, shares
    assert np.mean(errors) <= np.mean(plain_errors) + 0.005, (np.mean(errors), np.mean(plain_errors))
