import math
from pathlib import Path

import pytest

from kestrix.map import FtmapParseError, MapSegment, SensorOffset, WorldMap

SCENES = Path(__file__).resolve().parents[2] / "scenes"


def test_records_defaults_and_kinds():
    segment = MapSegment()
    assert (segment.kind, segment.x1, segment.stroke_width_cm) == (0, 0.0, 0.0)
    assert (MapSegment.LINE, MapSegment.WALL) == (0, 1)
    offset = SensorOffset(forward_cm=5.5, strafe_cm=-2)
    assert (offset.forward_cm, offset.strafe_cm) == (5.5, -2.0)


@pytest.mark.parametrize("kind", [-1, 256])
def test_segment_kind_must_fit_a_byte(kind):
    with pytest.raises(TypeError):
        MapSegment(kind=kind)


def test_segments_are_copies():
    world = WorldMap(200, 100, [MapSegment(MapSegment.WALL, 0, 0, 10, 0, 2)])
    world.segments[0].x2 = 99.0
    assert world.segments[0].x2 == 10.0
    segments = world.segments
    segments[0].x2 = 99.0
    world.segments = segments
    assert world.segments[0].x2 == 99.0


def test_is_on_line_follows_stroke_and_floor():
    world = WorldMap(segments=[MapSegment(MapSegment.LINE, 0, 0, 100, 0, 4.0), MapSegment(MapSegment.WALL, 0, 50, 100, 50, 9)])
    assert world.is_on_line(50, 2.0)
    assert not world.is_on_line(50, 2.01)
    assert not world.is_on_line(50, 50)  # walls are not lines
    thin = WorldMap(segments=[MapSegment(MapSegment.LINE, 0, 0, 100, 0, 0.2)])
    assert thin.is_on_line(50, 0.75)
    assert not thin.is_on_line(50, 0.76)


def test_parse_reads_the_documented_format():
    world = WorldMap.parse("table 120 80\nline 0 40 120 40 2 # centre line\nwall 60 0 60 20 3\n")
    assert (world.table_width_cm, world.table_height_cm) == (120.0, 80.0)
    assert [s.kind for s in world.segments] == [MapSegment.LINE, MapSegment.WALL]
    assert world.segments[1].stroke_width_cm == 3.0


@pytest.mark.parametrize(
    "text, fragment",
    [
        ("table 1 1\nroad 0 0 1 1 1\n", "<text>:2: unknown keyword 'road'"),
        ("table 1 1\nline 0 0 1 1\n", "<text>:2: 'line' takes 5 numbers, got 4"),
        ("table 1 1\nline 0 0 1 1 1 1\n", "<text>:2: 'line' takes 5 numbers, got 6"),
        ("table 1 one\n", "<text>:1: height_cm 'one' is not a number"),
        ("table 1 1\nwall 0 nan 1 1 1\n", "<text>:2: y1 'nan' is not a finite number"),
        ("table 1 1\nwall 0 0 -inf 1 1\n", "<text>:2: x2 '-inf' is not a finite number"),
        ("table 1 1\nwall 0 0 1 1 -3\n", "<text>:2: thickness_cm '-3' must not be negative"),
        ("line 0 0 1 1 1\n", "<text>: missing 'table"),
        ("table 1 1\ntable 1 1\n", "<text>:2: duplicate 'table'"),
        ("table 1 1\n\x00\x07\u00e9\n", "<text>:2: unknown keyword '\\x00\\x07\\xc3\\xa9'"),
    ],
)
def test_parse_errors_name_line_and_fault(text, fragment):
    with pytest.raises(FtmapParseError) as error:
        WorldMap.parse(text)
    assert isinstance(error.value, ValueError)
    assert fragment in str(error.value)


def test_load_names_the_file(tmp_path):
    bad = tmp_path / "bad.ftmap"
    bad.write_bytes(b"table 100 100\nwall 0 0 1\n")
    with pytest.raises(FtmapParseError, match=r"bad\.ftmap:2: 'wall' takes 5 numbers"):
        WorldMap.load(bad)
    with pytest.raises(FtmapParseError, match=r"missing\.ftmap: cannot open map file"):
        WorldMap.load(tmp_path / "missing.ftmap")
    junk = tmp_path / "junk.ftmap"
    junk.write_bytes(bytes(range(256)) * 4)
    with pytest.raises(FtmapParseError, match=r"junk\.ftmap:1: "):
        WorldMap.load(str(junk))


@pytest.mark.parametrize("scene", sorted(SCENES.glob("*.ftmap")), ids=lambda p: p.name)
def test_shipped_scenes_load(scene):
    world = WorldMap.load(scene)
    assert world.table_width_cm > 0 and world.table_height_cm > 0
    for segment in world.segments:
        assert segment.kind in (MapSegment.LINE, MapSegment.WALL)
        assert all(math.isfinite(v) for v in (segment.x1, segment.y1, segment.x2, segment.y2))
