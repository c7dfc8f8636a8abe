"""Heading-aware motion: the odometry increment, taken in the odometry's robot frame, moves each
particle along its own heading. Checked bit for bit against the arithmetic written out here."""
import importlib.util
import math
import pathlib

import numpy as np
import pytest

from kestrix import _localization_probe as probe
from kestrix.foundation import Pose
from kestrix.localization import LocalizationConfig

_source = importlib.util.spec_from_file_location("reference_filter", pathlib.Path(__file__).with_name("reference_filter.py"))
ref = importlib.util.module_from_spec(_source)
_source.loader.exec_module(ref)
F32 = np.float32


def predict_in_particle_frames(reference, dx, dy, dh, odometry_heading):
    """The reference cloud moved by (dx, dy) of an odometry frame whose heading is
    odometry_heading, turned into each particle's frame, with the default noise model."""
    dx, dy, dh = F32(dx), F32(dy), F32(dh)
    base_t, per_m, base_h, per_rad = reference.noise
    sigma_t = max(1e-6, math.hypot(float(dx), float(dy)) * per_m + base_t)
    sigma_h = max(1e-6, abs(float(dh)) * per_rad + base_h)
    nx, ny, nh = ref.Normal(sigma_t), ref.Normal(sigma_t), ref.Normal(sigma_h)
    for p in reference.poses:
        ex, ey = F32(nx(reference.words)), F32(ny(reference.words))
        turn = float(p[3]) - float(F32(odometry_heading))
        c, s = math.cos(turn), math.sin(turn)
        p[0] = F32((c * float(dx) - s * float(dy)) + float(ex) + float(p[0]))
        p[1] = F32((s * float(dx) + c * float(dy)) + float(ey) + float(p[1]))
        p[3] = F32(ref.wrap(float((dh + p[3]) + F32(nh(reference.words)))))
    reference.update_estimate()


STEPS = [(0.01, 0.0, 0.0, 0.0), (0.02, -0.005, 0.03, 0.4), (-0.01, 0.02, -0.2, -2.9), (0.0, 0.0, 0.5, 3.1)]


@pytest.mark.parametrize("count, seed, spread_heading", [(7, 3, 1.5), (16, 1592594996, 3.0), (1, 9, 0.1)])
def test_moves_match_the_arithmetic_bit_for_bit(count, seed, spread_heading):
    native = probe.ParticleFilter(LocalizationConfig(particle_count=count, rng_seed=seed, heading_aware_motion=True))
    reference = ref.Filter(count, seed)
    native.seed_cloud(Pose(0.5, 0.4, 0.0, 0.7), 0.05, 0.05, spread_heading)
    reference.seed_cloud((0.5, 0.4, 0.0, 0.7), 0.05, 0.05, spread_heading)
    for step in STEPS:
        native.predict_in_frame(*step)
        predict_in_particle_frames(reference, *step)
        cloud = native.particles
        for row, pose in zip(cloud, reference.poses):
            assert (row[0], row[1], row[3]) == (float(pose[0]), float(pose[1]), float(pose[3]))
        e = native.estimate
        assert (e.x, e.y, e.heading) == (float(reference.estimate[0]), float(reference.estimate[1]),
                                          float(reference.estimate[3]))


def test_each_particle_drives_along_its_own_heading():
    quiet = dict(process_translation_noise_m=0.0, process_translation_noise_per_m=0.0, process_heading_noise_rad=0.0,
                 process_heading_noise_per_rad=0.0)
    native = probe.ParticleFilter(LocalizationConfig(particle_count=64, rng_seed=5, heading_aware_motion=True, **quiet))
    native.seed_cloud(Pose(1.0, 1.0, 0.0, 0.0), 1e-6, 1e-6, 3.0)
    before = native.particles.copy()
    # The odometry, facing pi/2, reports 0.1 m along its +y: 0.1 m straight ahead.
    native.predict_in_frame(0.0, 0.1, 0.0, math.pi / 2)
    moved = native.particles[:, :2] - before[:, :2]
    ahead = np.stack([np.cos(before[:, 3]), np.sin(before[:, 3])], axis=1) * 0.1
    np.testing.assert_allclose(moved, ahead, atol=1e-5)  # the noise floor is 1e-6 m
    assert np.ptp(before[:, 3]) > 2.0  # the cloud did span many headings


def test_off_adds_the_increment_in_table_axes_as_before():
    config = LocalizationConfig(particle_count=32, rng_seed=11)
    plain, framed = probe.ParticleFilter(config), probe.ParticleFilter(config)
    for f in (plain, framed):
        f.seed_cloud(Pose(0.2, 0.3, 0.0, 1.0), 0.01, 0.01, 2.0)
    plain.predict(0.03, 0.01, 0.1)
    framed.predict_in_frame(0.03, 0.01, 0.1, 2.5)  # the odometry heading plays no part when off
    assert (plain.particles == framed.particles).all()
