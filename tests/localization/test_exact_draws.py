"""The native random variates and cloud operations against the plain-Python statement of the
same arithmetic in reference_filter.py."""
import importlib.util
import math
import pathlib

import pytest

from kestrix import _localization_probe as probe
from kestrix.foundation import Pose
from kestrix.localization import LocalizationConfig, Observation

_source = importlib.util.spec_from_file_location("reference_filter", pathlib.Path(__file__).with_name("reference_filter.py"))
ref = importlib.util.module_from_spec(_source)
_source.loader.exec_module(ref)

DEFAULT_SEED = 1592594996


def test_reference_engine_is_standard_mt19937():
    words = ref.Words(5489)
    for _ in range(9999):
        words()
    assert words() == 4123659995  # the 10000th output of a default-seeded MT19937


@pytest.mark.parametrize("seed", [0, 7, DEFAULT_SEED, 0xFFFFFFFF])
def test_uniform_doubles_match(seed):
    words = ref.Words(seed)
    assert probe.uniform_doubles(seed, 500) == [ref.uniform(words) for _ in range(500)]


@pytest.mark.parametrize("seed, sigma", [(DEFAULT_SEED, 1.0), (42, 0.003), (1, 1.0)])
def test_polar_normals_match(seed, sigma):
    ref.Normal.small_pairs = 0
    words, normal = ref.Words(seed), ref.Normal(sigma)
    expected = [normal(words) for _ in range(4000)]
    assert probe.normals(seed, sigma, 4000) == expected


def test_seed_one_exercises_the_small_pair_branch():
    ref.Normal.small_pairs = 0
    words, normal = ref.Words(1), ref.Normal(1.0)
    for _ in range(4000):
        normal(words)
    assert ref.Normal.small_pairs > 0


def native_config(count, seed, injection=0.35, resample=0.5):
    return LocalizationConfig(
        particle_count=count, rng_seed=seed, observation_injection_ratio=injection, resample_effective_sample_ratio=resample
    )


def assert_same_cloud(native, reference):
    cloud = native.particles
    assert len(cloud) == len(reference.poses)
    for row, pose, weight in zip(cloud, reference.poses, reference.weights):
        assert tuple(row[:4]) == tuple(float(v) for v in pose)
        assert row[4] == pytest.approx(weight, rel=1e-12, abs=1e-300)
    e = native.estimate
    assert (e.x, e.y, e.z, e.heading) == tuple(float(v) for v in reference.estimate)


# A scripted run: seeding, predictions (one across the heading seam), an observation that
# concentrates the weights (so the cloud is resampled and its front redrawn), an observation
# that measures x only, and a prediction after it.
RUN = [
    ("seed", (0.2, 0.3, 0.05, 3.0), (0.02, 0.02, 0.05)),
    ("predict", (0.01, -0.005, 0.04)),
    ("predict", (0.0, 0.0, 0.2)),
    ("predict", (-0.03, 0.02, -0.01)),
    ("observe", (0.19, 0.31, 0.0, -3.05), (0.004, 0.006, 0.02)),
    ("observe", (0.25, 0.0, 0.0, 0.0), (0.003, math.inf, math.nan)),
    ("predict", (0.02, 0.0, 0.0)),
]


@pytest.mark.parametrize(
    "count, seed, injection, resample",
    [(64, DEFAULT_SEED, 0.35, 0.5), (128, 99, 0.35, 0.5), (10, 5, 0.25, 2.0), (33, 11, 1.0, 0.0), (1, 3, 0.35, 0.5)],
)
def test_scripted_run_matches_reference(count, seed, injection, resample):
    native = probe.ParticleFilter(native_config(count, seed, injection, resample))
    reference = ref.Filter(count, seed, injection, resample)
    for step in RUN:
        if step[0] == "seed":
            native.seed_cloud(Pose(*step[1]), *step[2])
            reference.seed_cloud(step[1], *step[2])
        elif step[0] == "predict":
            native.predict(*step[1])
            reference.predict(*step[1])
        else:
            native.apply_observation(Observation(Pose(*step[1]), step[2]))
            reference.observe(step[1], step[2])
        assert_same_cloud(native, reference)
