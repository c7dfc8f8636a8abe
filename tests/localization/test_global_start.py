"""Global starts and relocalize(): the cloud drawn over the free area of the table or over start
zones, never inside a wall, with the headings each zone allows."""
import math

import numpy as np
import pytest

from kestrix import localization as loc
from kestrix.foundation import Pose
from kestrix.map import MapSegment, WorldMap

Zone = loc.LocalizationConfig.StartZone


@pytest.fixture
def walled_table():
    """100 x 100 cm with a 20 cm thick wall across the middle: x from 40 to 60 cm is wall."""
    return WorldMap(100.0, 100.0, [MapSegment(MapSegment.WALL, 50.0, 0.0, 50.0, 100.0, 20.0)])


def test_global_start_covers_the_free_area_and_all_headings(walled_table, sequence_odometry):
    config = loc.LocalizationConfig(particle_count=2000, global_start=True, rng_seed=4)
    service = loc.Localization(sequence_odometry([Pose(0.0, 0.0, 0.0, 0.0)] * 2), config, walled_table,
                               autostart=False)
    cloud = service.particles()
    assert len(cloud) == 2000
    x, y, heading = cloud[:, 0], cloud[:, 1], cloud[:, 2]
    assert ((x >= 0) & (x <= 1.0) & (y >= 0) & (y <= 1.0)).all()
    assert not ((x > 0.4) & (x < 0.6)).any()  # none inside the wall (x from 40 to 60 cm)
    assert 0.4 < np.mean(x < 0.4) < 0.6  # both free halves, in proportion to their area
    counts, _ = np.histogram(heading, bins=8, range=(-math.pi, math.pi))
    assert counts.min() > 180  # uniform headings: 250 expected per bin
    service.tick()  # the first reading only takes the odometry reference
    assert (service.particles() == cloud).all()


def test_start_zones_bound_positions_and_headings(walled_table):
    zones = [Zone("left", 0.05, 0.05, 0.25, 0.30, 0.0, 0.5), Zone("right", 0.70, 0.60, 0.95, 0.95, -3.0, -2.0)]
    config = loc.LocalizationConfig(particle_count=500, global_start=True, start_zones=zones, rng_seed=8)
    service = loc.Localization(None, config, walled_table)
    cloud = service.particles()
    in_left = (cloud[:, 0] >= 0.05) & (cloud[:, 0] <= 0.25) & (cloud[:, 1] >= 0.05) & (cloud[:, 1] <= 0.30)
    in_right = (cloud[:, 0] >= 0.70) & (cloud[:, 0] <= 0.95) & (cloud[:, 1] >= 0.60) & (cloud[:, 1] <= 0.95)
    assert (in_left | in_right).all() and in_left.any() and in_right.any()
    assert ((cloud[in_left, 2] >= 0.0) & (cloud[in_left, 2] <= 0.5)).all()
    assert ((cloud[in_right, 2] >= -3.0) & (cloud[in_right, 2] <= -2.0)).all()

    service.relocalize("right")
    cloud = service.particles()
    assert ((cloud[:, 0] >= 0.70) & (cloud[:, 1] >= 0.60)).all()
    with pytest.raises(ValueError, match="no start zone is named 'middle'.*'left', 'right'"):
        service.relocalize("middle")


def test_relocalize_spreads_a_converged_cloud(empty_table):
    service = loc.Localization(None, loc.LocalizationConfig(particle_count=400), empty_table)
    service.observe(loc.Observation(Pose(0.5, 0.5, 0.0, 0.0), (0.005, 0.005, 0.01)))
    assert service.confidence().converged
    service.relocalize()
    confidence = service.confidence()
    assert confidence.lost and not confidence.converged
    cloud = service.particles()
    assert np.ptp(cloud[:, 0]) > 1.5 and np.ptp(cloud[:, 1]) > 1.0  # over the 2.0 x 1.5 m table


def test_relocalize_without_anywhere_to_draw_is_refused():
    with pytest.raises(RuntimeError, match="start_zones"):
        loc.Localization(None).relocalize()


@pytest.mark.parametrize(
    "zones, needle",
    [
        ([Zone("off", 0.9, 0.1, 1.2, 0.3)], "'off'.*outside the table"),
        ([Zone("walled", 0.42, 0.1, 0.58, 0.9)], "'walled'.*no free area"),
        ([Zone("flat", 0.1, 0.1, 0.1, 0.3)], "'flat'.*is empty"),
        ([Zone("twice", 0.1, 0.1, 0.2, 0.2), Zone("twice", 0.7, 0.1, 0.8, 0.2)], "'twice'.*repeats"),
        ([Zone("turned", 0.1, 0.1, 0.2, 0.2, 1.0, 0.5)], "'turned'.*heading range"),
        ([Zone("nan", math.nan, 0.1, 0.2, 0.2)], "'nan'.*not finite"),
    ],
)
def test_bad_start_zones_are_refused_with_the_zone_named(walled_table, zones, needle):
    with pytest.raises(ValueError, match="start_zones: zone " + needle):
        loc.Localization(None, loc.LocalizationConfig(global_start=True, start_zones=zones), walled_table)


def test_global_start_needs_somewhere_to_draw():
    with pytest.raises(ValueError, match="global_start needs start_zones or a table_map"):
        loc.Localization(None, loc.LocalizationConfig(global_start=True))
    with pytest.raises(ValueError, match="global_start"):
        loc.Localization(None, loc.LocalizationConfig(global_start=True), WorldMap(0.0, 0.0, []))


def test_start_zone_is_a_value_record():
    import copy
    import pickle

    zone = Zone("blue", 0.1, 0.2, 0.3, 0.4, -1.0, 1.0)
    assert repr(zone) == "StartZone(name='blue', x_min_m=0.1, y_min_m=0.2, x_max_m=0.3, y_max_m=0.4, heading_min_rad=-1.0, heading_max_rad=1.0)"
    assert pickle.loads(pickle.dumps(zone)) == zone == copy.deepcopy(zone) != Zone("red", 0.1, 0.2, 0.3, 0.4)
    config = loc.LocalizationConfig(global_start=True, start_zones=[zone], kld_min_particles=10, kld_max_particles=90)
    assert pickle.loads(pickle.dumps(config)) == config != loc.LocalizationConfig()
    assert eval(repr(config), {"LocalizationConfig": loc.LocalizationConfig, "StartZone": Zone}) == config
    assert repr(loc.LocalizationConfig()).endswith("rng_seed=1592594996)")  # defaults read as they always have
