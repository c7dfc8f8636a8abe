"""Arena recordings keep what each imperfect robot's odometry measured beside its true pose, on a
channel of that robot (``/robots/<name>/kestrix/odometry``), as a single robot's recording does."""

from __future__ import annotations

import numpy as np
import pytest
from mcap.reader import make_reader

from kestrix import scenes, sim
from kestrix.testing import ArenaRunner, Patrol, add_arena_robot
from kestrix.viz import ArenaRecorder, load, save

ENCODINGS = [(".mcap", "json"), (".mcap", "protobuf"), (".npz", "json")]


@pytest.fixture(scope="module")
def slipping_match():
    """'slippy' drives with the harsh record, 'exact' beside it without one."""
    arena = sim.Arena(sim.WorldMap.load(scenes.path("empty_table")))
    add_arena_robot(arena, "slippy", start=(30.0, 40.0, 0.0))
    add_arena_robot(arena, "exact", start=(30.0, 90.0, 0.0))
    arena.set_imperfections("slippy", sim.Imperfections.harsh(), 3)
    recorder = ArenaRecorder(arena)
    drivers = {"slippy": Patrol((30, 40), (150, 40), speed_cm_s=50.0), "exact": Patrol((30, 90), (150, 90), speed_cm_s=50.0)}
    run = ArenaRunner(arena).run(drivers, 2.0, callbacks=[recorder])
    return recorder.recording(run), arena


def test_the_imperfect_robot_keeps_its_measured_odometry_row_by_row(slipping_match):
    recording, arena = slipping_match
    slippy, exact = recording.robot("slippy"), recording.robot("exact")
    assert not exact.has_odometry
    assert slippy.odometry_pose.shape == slippy.true_pose.shape == (recording.steps, 3)
    last = arena.odometry_pose("slippy")
    assert slippy.odometry_pose[-1].tolist() == [last.x, last.y, last.theta]
    assert slippy.odometry_pose[0].tolist() == slippy.true_pose[0].tolist(), "the odometry starts at the truth"
    drift = np.hypot(*(slippy.odometry_pose[-1, :2] - slippy.true_pose[-1, :2]))
    assert drift > 0.1, f"the harsh record drifted only {drift} cm"


@pytest.mark.parametrize("suffix, encoding", ENCODINGS)
def test_the_odometry_survives_a_round_trip_on_its_robots_channel(slipping_match, tmp_path, suffix, encoding):
    recording, _ = slipping_match
    path = save(recording, tmp_path / f"match{suffix}", encoding=encoding)
    again = load(path)
    assert again.same_as(recording)
    assert again.robot("slippy").odometry_pose.tobytes() == recording.robot("slippy").odometry_pose.tobytes()
    assert not again.robot("exact").has_odometry
    if suffix == ".mcap":
        with open(path, "rb") as stream:
            topics = {channel.topic for channel in make_reader(stream).get_summary().channels.values()}
        assert "/robots/slippy/kestrix/odometry" in topics
        assert "/robots/exact/kestrix/odometry" not in topics
