"""Worlds on equal maps share one copy of it, and each still behaves as if the map were its own."""

import random

import pytest

from kestrix import sim

from .conftest import line, wall


def many_walls(count, seed=3):
    rng = random.Random(seed)
    segments = [wall(rng.uniform(0, 200), rng.uniform(0, 100), rng.uniform(0, 200), rng.uniform(0, 100),
                     rng.choice([0.0, 2.0])) for _ in range(count)]
    return sim.WorldMap(200, 100, segments + [line(0, 50, 200, 50, 2)])


def map_text(table):
    rows = [f"table {table.table_width_cm!r} {table.table_height_cm!r}"]
    for s in table.segments:
        keyword = "wall" if s.kind == sim.MapSegment.WALL else "line"
        rows.append(f"{keyword} {s.x1!r} {s.y1!r} {s.x2!r} {s.y2!r} {s.stroke_width_cm!r}")
    return "\n".join(rows) + "\n"


def test_maps_read_separately_are_one_map_of_the_batch():
    table = many_walls(300)
    worlds = []
    for _ in range(50):  # each world's map parsed on its own, as a sweep's runs read their scene
        world = sim.SimWorld()
        world.set_map(sim.WorldMap.parse(map_text(table)))
        worlds.append(world)
    worlds[7].set_map(many_walls(300, seed=4))
    assert sim.SimBatch(worlds, threads=1).map_count == 2


def drive_right(world, start_x=40.0):
    """x after one second at full speed from start_x towards a wall at x = 60, if there is one."""
    world.set_pose(sim.Pose2D(start_x, 20, 0))
    world.set_motor_command(0, 100)
    world.set_motor_command(1, 100)
    for _ in range(10):
        world.tick(0.1)
    return world.pose.x


@pytest.mark.parametrize("edit", ["assign segments", "append through the view", "resize the table"])
def test_an_edit_through_one_worlds_map_reaches_that_world_alone(edit):
    table = sim.WorldMap(120, 80, [])
    worlds = [sim.SimWorld() for _ in range(3)]
    for world in worlds:
        world.set_map(table)  # one map object for all of them
    edited = worlds[1]
    if edit == "assign segments":
        edited.map.segments = [wall(60, 0, 60, 80)]
    elif edit == "append through the view":
        view = edited.map
        view.segments = view.segments + [wall(60, 0, 60, 80)]
    else:
        edited.map.table_width_cm = 60.0  # the border wall moves to x = 60
    assert drive_right(edited) == pytest.approx(51.0, abs=1e-4)
    for world in (worlds[0], worlds[2]):
        assert world.map.segments == [] and world.map.table_width_cm == 120.0
        assert drive_right(world) > 52.0
    assert table.segments == [] and table.table_width_cm == 120.0


def test_set_map_after_sharing_still_shows_through_an_earlier_view():
    first, second = sim.WorldMap(120, 80, [wall(60, 0, 60, 80)]), sim.WorldMap(120, 80, [])
    world, neighbour = sim.SimWorld(), sim.SimWorld()
    neighbour.set_map(first)
    view = world.map
    world.set_map(first)
    assert view.segments == first.segments
    world.set_map(second)
    assert view.segments == [] and drive_right(world) > 52.0
    assert drive_right(neighbour) == pytest.approx(51.0, abs=1e-4)
