"""Setting the simulated world up: a start pose off the table is refused before the platform changes."""
import math

import pytest

from kestrix import scenes, sim
from kestrix.sim import mock
from kestrix.testing import configure_mock_world

EMPTY_TABLE = scenes.path("empty_table")  # 200 x 150 cm with border walls


@pytest.mark.parametrize("start", [
    (-500.0, 50.0, 0.0),
    (-0.01, 50.0, 0.0),
    (200.01, 50.0, 0.0),
    (100.0, -3.0, 1.0),
    (100.0, 150.5, 0.0),
    (900.0, 900.0, 0.0),
])
def test_a_start_off_the_table_is_refused_with_the_pose_and_the_table_size(kestrix_world, start):
    kestrix_world(EMPTY_TABLE, start=(100.0, 75.0, 0.0))
    with pytest.raises(ValueError, match="off the table: the table is 200 x 150 cm") as caught:
        kestrix_world(EMPTY_TABLE, start=start)
    assert f"{start[0]:g}" in str(caught.value) and f"{start[1]:g}" in str(caught.value)
    # The world attached before is still there, where it was.
    assert mock.has_sim() and (mock.pose().x, mock.pose().y) == (100.0, 75.0)


@pytest.mark.parametrize("start", [(math.nan, 50.0, 0.0), (100.0, math.inf, 0.0), (100.0, 50.0, -math.inf)])
def test_a_start_that_is_not_finite_is_refused(kestrix_world, start):
    with pytest.raises(ValueError, match="is not finite"):
        kestrix_world(EMPTY_TABLE, start=start)
    assert not mock.has_sim()


@pytest.mark.parametrize("start", [(0.0, 0.0, 0.0), (200.0, 150.0, math.pi), (100.0, 75.0, -7.0), (0.0, 150.0, 0.0)])
def test_a_start_on_the_table_edges_included_is_attached_as_given(kestrix_world, start):
    world = kestrix_world(EMPTY_TABLE, start=start)
    assert mock.has_sim()
    assert (world.start.x, world.start.y, world.start.theta) == pytest.approx(start)
    assert (mock.pose().x, mock.pose().y) == pytest.approx(start[:2])


def test_a_table_without_border_takes_any_finite_start(kestrix_workdir):
    try:
        world = configure_mock_world(sim.WorldMap(0.0, 0.0, []), start=(-500.0, 50.0, 0.0))
        assert world.start.x == -500.0 and mock.pose().x == -500.0
    finally:
        mock.detach()
