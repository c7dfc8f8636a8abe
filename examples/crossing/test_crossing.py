"""Tests of the example: a line follower meets another robot crossing its line.

The fixtures come from the kestrix pytest plugin: ``kestrix_arena`` makes a table for several
robots (the test runs in a temporary working directory). ``ArenaRunner`` runs the follower, an
unchanged ``kestrix.hal`` program, on its robot's platform, and drives the other robot by
itself, on one simulated clock.
"""
import sys
from collections.abc import Callable
from pathlib import Path

import pytest

from kestrix import sim
from kestrix.testing import (ArenaRun, ArenaRunner, Box, Route, Waypoint, add_arena_robot, assert_min_clearance,
                             assert_no_robot_contact, assert_no_wall_contact, assert_reached,
                             assert_reached_before)

# The robot program sits beside its tests; the repository runs pytest with --import-mode=importlib,
# which keeps test folders off sys.path.
sys.path.insert(0, str(Path(__file__).resolve().parent))
from careful_follower import CarefulFollower, attach_front_distance_sensor, robot_config  # noqa: E402

END_OF_LINE = Box(255, 70, 290, 80)
"""It stops about 25 cm before the border at x = 300: its sensor sees the border too."""
CROSSING = Box(130, 60, 170, 90)
"""Where the other robot's path (x = 150) meets the line (y = 75), cm."""
FAR_SIDE = Box(140, 110, 160, 140)


def crossing_match(kestrix_arena: Callable[..., sim.Arena], follower: CarefulFollower, *,
                   crosser_waits_s: float) -> ArenaRun:
    """The follower starts at the left end of the line; the crosser stands below the line at
    x = 150 for ``crosser_waits_s`` seconds, then drives across it at 25 cm/s."""
    arena = kestrix_arena("crossing.ftmap")
    add_arena_robot(arena, "follower", robot_config(), start=(20.0, 75.0, 0.0))
    attach_front_distance_sensor(arena, "follower")
    add_arena_robot(arena, "crosser", start=(150.0, 20.0, 1.5708))
    crosser = Route([Waypoint(150, 20, 25.0, wait_s=crosser_waits_s), Waypoint(150, 130, 25.0)])
    return ArenaRunner(arena).run({"follower": follower, "crosser": crosser}, seconds=14.0)


@pytest.mark.parametrize("crosser_waits_s", [0.4, 0.9, 1.4])
def test_the_follower_waits_for_the_crossing_robot_and_then_finishes(kestrix_arena: Callable[..., sim.Arena],
                                                                     crosser_waits_s: float) -> None:
    follower = CarefulFollower()
    run = crossing_match(kestrix_arena, follower, crosser_waits_s=crosser_waits_s)
    assert_no_robot_contact(run)
    assert_min_clearance(run, "follower", "crosser", 5.0)
    assert_reached_before(run, "crosser", "follower", FAR_SIDE)
    assert_reached(run.robot("follower"), END_OF_LINE, within_s=14.0)
    assert_no_wall_contact(run.robot("follower"))
    assert follower.waited_steps > 0


def test_a_robot_crossing_after_the_follower_passed_does_not_hold_it_up(kestrix_arena: Callable[..., sim.Arena]) -> None:
    follower = CarefulFollower()
    run = crossing_match(kestrix_arena, follower, crosser_waits_s=8.0)  # it crosses after the follower passed
    assert_reached_before(run, "follower", "crosser", CROSSING)
    assert_no_robot_contact(run)
    # Straight through at cruising speed: about 32 cm/s from x = 20 to x = 255.
    assert assert_reached(run.robot("follower"), END_OF_LINE, within_s=8.0) > 7.0


def test_a_blind_follower_runs_into_the_crossing_robot(kestrix_arena: Callable[..., sim.Arena]) -> None:
    """The same program without its distance sensor: the assertions catch the crash."""
    run = crossing_match(kestrix_arena, CarefulFollower(careful=False), crosser_waits_s=0.9)
    with pytest.raises(AssertionError, match="'follower' and 'crosser' touched from"):
        assert_no_robot_contact(run)
    with pytest.raises(AssertionError, match="'follower' came within 0.00 cm of 'crosser'"):
        assert_min_clearance(run, "follower", "crosser", 5.0)
