"""The maps that ship inside the package, and their place in the source tree."""
from pathlib import Path

import pytest

from kestrix import scenes
from kestrix.map import WorldMap

SOURCE_SCENES = Path(__file__).resolve().parents[2] / "scenes"


def test_names_lists_every_shipped_map():
    assert scenes.names() == ["corridor", "empty_table", "line_course"]


@pytest.mark.parametrize("name", ["line_course", "line_course.ftmap"])
def test_path_takes_the_name_with_or_without_suffix(name):
    path = scenes.path(name)
    assert path.name == "line_course.ftmap" and path.is_file()


@pytest.mark.parametrize("name", scenes.names())
def test_every_shipped_map_loads_and_is_the_one_in_the_source_tree(name):
    table = WorldMap.load(scenes.path(name))
    assert table.table_width_cm > 0 and table.table_height_cm > 0
    assert (SOURCE_SCENES / f"{name}.ftmap").read_bytes() == scenes.path(name).read_bytes()


@pytest.mark.parametrize("name", ["no_such_scene", "", "../README"])
def test_unknown_name_is_refused_with_the_shipped_names(name):
    with pytest.raises(ValueError, match=r"no shipped scene .*; shipped scenes: corridor, empty_table, line_course"):
        scenes.path(name)
