"""A value that would corrupt a map is refused with a ValueError naming the argument and value."""

import math

import pytest

from kestrix import sim
from kestrix.map import MapSegment, WorldMap

NOT_FINITE = [math.nan, math.inf, -math.inf]


@pytest.mark.parametrize("value", NOT_FINITE, ids=repr)
@pytest.mark.parametrize("argument", ["x1", "y1", "x2", "y2", "stroke_width_cm"])
def test_segment_refuses_a_coordinate_that_is_not_finite(argument, value):
    with pytest.raises(ValueError, match=rf"^MapSegment: {argument} must be a finite number of centimetres, got {value!r}$"):
        MapSegment(MapSegment.WALL, **{argument: value})
    segment = MapSegment(MapSegment.WALL, 1, 2, 3, 4, 5)
    with pytest.raises(ValueError, match=rf"MapSegment: {argument} must be a finite number"):
        setattr(segment, argument, value)
    assert segment == MapSegment(MapSegment.WALL, 1, 2, 3, 4, 5)  # unchanged


@pytest.mark.parametrize("value", NOT_FINITE, ids=repr)
@pytest.mark.parametrize("argument", ["table_width_cm", "table_height_cm"])
def test_map_refuses_a_table_size_that_is_not_finite(argument, value):
    with pytest.raises(ValueError, match=rf"^WorldMap: {argument} must be a finite number of centimetres, got {value!r}$"):
        WorldMap(**{argument: value})
    world = sim.SimWorld()
    world.set_map(WorldMap(100, 50))
    with pytest.raises(ValueError, match=argument):
        setattr(world.map, argument, value)  # also through a world's own map
    assert (world.map.table_width_cm, world.map.table_height_cm) == (100.0, 50.0)


def test_finite_values_and_other_kinds_stay_accepted():
    segment = MapSegment(kind=200, x1=-1e6, stroke_width_cm=-2.0)  # consumers ignore other kinds and clamp widths
    segment.y2 = 3.5
    assert (segment.kind, segment.x1, segment.y2, segment.stroke_width_cm) == (200, -1e6, 3.5, -2.0)
