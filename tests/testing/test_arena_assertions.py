"""Assertions on several robots: footprint gaps, robot contacts, who reached a box first."""
import math

import numpy as np
import pytest

from kestrix.testing import (ArenaRun, Box, Circle, assert_min_clearance, assert_no_robot_contact,
                             assert_reached_before)
from kestrix.testing.footprints import corners, gap_cm

SQUARE = (18.0, 18.0, 0.0, 0.0)  # length, width, rotation centre forward and strafe offsets, cm


def arena_run(poses, contacts=None, names=("red", "blue"), footprint=SQUARE, dt_s=0.5):
    """A hand-made run: poses (n, k, 3), contacts (n, k) robot indices or -1."""
    poses = np.asarray(poses, dtype=np.float64)
    rows, robots = poses.shape[:2]
    touching = np.full((rows, robots), -1, np.int32) if contacts is None else np.asarray(contacts, np.int32)
    return ArenaRun(dt_s=dt_s, names=names, time_s=np.arange(rows) * dt_s, true_pose=poses,
                    estimate=np.full_like(poses, np.nan), wall_contact=np.zeros((rows, robots), bool),
                    robot_contact=touching, footprints={name: footprint for name in names})


GAPS = [
    # pose of a, pose of b, footprint, expected gap (cm)
    ((0, 0, 0), (28, 0, 0), SQUARE, 10.0),                                # face to face
    ((0, 0, 0), (0, -25, math.pi / 2), SQUARE, 7.0),                      # side by side, b turned
    ((0, 0, 0), (28, 28, 0), SQUARE, math.hypot(10, 10)),                 # corner to corner
    ((0, 0, 0), (9 + 9 * math.sqrt(2) + 5, 0, math.pi / 4), SQUARE, 5.0), # b's corner towards a's face
    ((0, 0, 0), (18, 0, 0), SQUARE, 0.0),                                 # touching
    ((0, 0, 0), (10, 3, 0.3), SQUARE, 0.0),                               # overlapping
    ((0, 0, 0), (30, 0, 0), (20.0, 10.0, 4.0, 0.0), 10.0),                # centres 4 cm behind the poses
    ((0, 0, 0), (0, 22, 0), (20.0, 10.0, 0.0, 3.0), 12.0),                # centres 3 cm left of the poses
]


@pytest.mark.parametrize(("a", "b", "footprint", "expected"), GAPS)
def test_gap_between_footprints(a, b, footprint, expected):
    gap = gap_cm(np.array([a], float), footprint, np.array([b], float), footprint)
    assert gap[0] == pytest.approx(expected, abs=1e-9)
    swapped = gap_cm(np.array([b], float), footprint, np.array([a], float), footprint)
    assert swapped[0] == pytest.approx(expected, abs=1e-9)


def test_footprint_corners_follow_the_rotation_centre_offsets():
    # 20 cm long, 10 cm wide, pose 4 cm ahead of and 3 cm right of the centre, facing +y.
    got = corners(np.array([[0.0, 0.0, math.pi / 2]]), (20.0, 10.0, 4.0, 3.0))[0]
    centre = np.array([-3.0, -4.0])
    assert sorted(map(tuple, np.round(got - centre, 9))) == [(-5.0, -10.0), (-5.0, 10.0), (5.0, -10.0), (5.0, 10.0)]


def test_min_clearance_passes_with_the_smallest_gap_and_fails_naming_robots_time_and_poses():
    run = arena_run([[(0, 0, 0), (40, 0, 0)], [(0, 0, 0), (30, 0, 0)], [(0, 0, 0), (24, 0, 0)], [(0, 0, 0), (35, 0, 0)]])
    assert assert_min_clearance(run, "red", "blue", 6.0) == pytest.approx(6.0)
    with pytest.raises(AssertionError) as failed:
        assert_min_clearance(run, "blue", 0, 10.0)
    assert str(failed.value) == (
        "'blue' came within 6.00 cm of 'red' (needs 10 cm) at 1.00 s: 'blue' at (24.00 cm, 0.00 cm, 0.000 rad), "
        "'red' at (0.00 cm, 0.00 cm, 0.000 rad); closer than 10 cm in 1 of 4 rows, first at 1.00 s")
    with pytest.raises(ValueError, match="no clearance to itself"):
        assert_min_clearance(run, "red", 0, 1.0)
    with pytest.raises(KeyError, match="no robot named 'green' in this run; it has 'red', 'blue'"):
        assert_min_clearance(run, "red", "green", 1.0)


def test_no_robot_contact_reports_each_contact_with_pair_times_and_poses():
    poses = [[(0, 0, 0), (30, 0, 0), (0, 50, 0)]] * 6
    contacts = [[-1, -1, -1], [1, 0, -1], [1, 0, -1], [-1, -1, -1], [2, -1, 0], [-1, -1, -1]]
    run = arena_run(poses, contacts, names=("red", "blue", "green"))
    events = run.contact_events()
    assert [(e.robot, e.other, e.start_s, e.end_s) for e in events] == [("red", "blue", 0.5, 1.0),
                                                                       ("red", "green", 2.0, 2.0)]
    with pytest.raises(AssertionError) as failed:
        assert_no_robot_contact(run)
    assert str(failed.value) == (
        "2 robot contacts: 'red' and 'blue' touched from 0.50 s to 1.00 s, first at (0.00 cm, 0.00 cm, 0.000 rad) "
        "and (30.00 cm, 0.00 cm, 0.000 rad); 'red' and 'green' touched from 2.00 s to 2.00 s, first at "
        "(0.00 cm, 0.00 cm, 0.000 rad) and (0.00 cm, 50.00 cm, 0.000 rad)")
    with pytest.raises(AssertionError, match="^1 robot contact: 'red' and 'green'"):
        assert_no_robot_contact(run, "green")
    quiet = arena_run(poses, np.full((6, 3), -1), names=("red", "blue", "green"))
    assert_no_robot_contact(quiet)


def test_a_contact_lasting_to_the_end_of_the_run_is_one_event():
    run = arena_run([[(0, 0, 0), (18, 0, 0)]] * 3, [[-1, -1], [1, 0], [1, 0]])
    assert [(e.start_s, e.end_s) for e in run.contact_events()] == [(0.5, 1.0)]


GOAL = Box(100, -5, 110, 5)
RACES = [
    # x of red per row, x of blue per row, error (None: red is first)
    ([0, 50, 101, 120], [0, 40, 80, 105], None),
    ([0, 50, 101, 120], [0, 40, 80, 90], None),  # blue never gets there
    ([0, 50, 90, 105], [0, 60, 101, 120], "'red' reached the box x 100..110 cm, y -5..5 cm at 1.50 s, at "
                                          r"\(105.00 cm, .*; 'blue' got there first, at 1.00 s, at \(101.00 cm"),
    ([0, 50, 101, 120], [0, 60, 102, 120], "'red' reached .* at 1.00 s, .*; 'blue' got there too, at 1.00 s"),
    ([0, 50, 90, 95], [0, 60, 101, 120], r"'red' never reached the box .* in the 1.50 s run \(closest 5.00 cm away "
                                         r"at 1.50 s, at \(95.00 cm, 0.00 cm, 0.000 rad\)\); 'blue' got there first"),
    ([0, 50, 90, 95], [0, 10, 20, 30], "'red' never reached .*; 'blue' never did either"),
]


@pytest.mark.parametrize(("red_x", "blue_x", "error"), RACES)
def test_reached_before(red_x, blue_x, error):
    run = arena_run([[(a, 0, 0), (b, 0, 0)] for a, b in zip(red_x, blue_x)])
    if error is None:
        assert assert_reached_before(run, "red", "blue", GOAL) == 1.0
    else:
        with pytest.raises(AssertionError, match=error):
            assert_reached_before(run, "red", "blue", GOAL)


def test_reached_before_takes_circles_and_indices_and_refuses_one_robot_twice():
    run = arena_run([[(0, 0, 0), (0, 0, 0)], [(50, 0, 0), (10, 0, 0)]])
    assert assert_reached_before(run, 0, 1, Circle(50, 0, 1)) == 0.5
    with pytest.raises(ValueError, match="two different robots, got 'red' twice"):
        assert_reached_before(run, "red", 0, GOAL)
