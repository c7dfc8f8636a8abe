"""Assertion helpers on hand-made runs: what passes, what fails, and what the failure says."""
import math

import numpy as np
import pytest

from kestrix.testing import Box, Circle, Run, assert_final_pose, assert_no_wall_contact, assert_reached


def make_run(xs, ys, thetas=None, contacts=None, dt=0.5):
    n = len(xs)
    return Run(
        dt_s=dt,
        time_s=np.arange(n) * dt,
        true_pose=np.column_stack([xs, ys, thetas if thetas is not None else np.zeros(n)]).astype(float),
        estimate=np.full((n, 3), np.nan),
        wall_contact=np.array(contacts if contacts is not None else [False] * n),
    )


# x advances 10 cm per half second along y = 20.
STRAIGHT = make_run([0, 10, 20, 30, 40, 50], [20] * 6)


@pytest.mark.parametrize(("region", "within_s", "first_time"), [
    (Box(15, 15, 25, 25), 1.0, 1.0),
    (Box(15, 15, 25, 25), 5.0, 1.0),
    (Circle(30, 25, 5), 1.5, 1.5),  # touching the rim counts
    (Circle(0, 20, 0), 0.0, 0.0),  # already there at the start
])
def test_reached_returns_the_first_time_inside(region, within_s, first_time):
    assert assert_reached(STRAIGHT, region, within_s) == first_time


def test_not_reached_in_time_says_how_close_and_when_it_got_there():
    with pytest.raises(AssertionError) as caught:
        assert_reached(STRAIGHT, Circle(40, 20, 2), within_s=1.0)
    assert str(caught.value) == (
        "robot did not reach the circle of 2 cm round (40, 20) cm within 1 s: closest approach 18.00 cm away at "
        "1.00 s, at (20.00 cm, 20.00 cm, 0.000 rad); it got there later, at 2.00 s")


def test_never_reached_says_so():
    with pytest.raises(AssertionError) as caught:
        assert_reached(STRAIGHT, Box(0, 30, 100, 40), within_s=10.0)
    assert str(caught.value) == (
        "robot did not reach the box x 0..100 cm, y 30..40 cm within 10 s: closest approach 10.00 cm away at "
        "0.00 s, at (0.00 cm, 20.00 cm, 0.000 rad); it never got there in the 2.50 s run")


def test_reached_with_a_negative_deadline_has_no_sample():
    with pytest.raises(AssertionError, match="the run has no sample that early"):
        assert_reached(STRAIGHT, Box(0, 0, 100, 100), within_s=-1.0)


@pytest.mark.parametrize("make", [
    lambda: Box(10, 0, 5, 10), lambda: Box(0, 10, 10, 5), lambda: Circle(0, 0, -1),
    lambda: Circle(0, math.nan, 1), lambda: Box(0, 0, math.inf, 1),
])
def test_bad_regions_are_refused(make):
    with pytest.raises(ValueError, match="Box|Circle"):
        make()


def test_final_pose_within_tolerance():
    run = make_run([0, 10], [0, 5], [0, math.pi - 0.01])
    assert_final_pose(run, (10.5, 5.0), tolerance_cm=0.5)
    assert_final_pose(run, (10, 5, -math.pi + 0.01), tolerance_cm=0.1, heading_tolerance_rad=0.03)


def test_final_pose_failures_name_every_fault():
    run = make_run([0, 10], [0, 5], [0, 1.0])
    with pytest.raises(AssertionError) as caught:
        assert_final_pose(run, (13, 9, 0.5), tolerance_cm=1.0, heading_tolerance_rad=0.1)
    assert str(caught.value) == ("final pose (10.00 cm, 5.00 cm, 1.000 rad) at 0.50 s is 5.00 cm from (13, 9) cm, "
                                 "tolerance 1 cm; heading 0.500 rad off 0.5 rad, tolerance 0.1 rad")
    with pytest.raises(AssertionError, match="heading 0.500 rad off"):
        assert_final_pose(run, (10, 5, 0.5), tolerance_cm=1.0, heading_tolerance_rad=0.1)
    with pytest.raises(ValueError, match="needs expected = \\(x_cm, y_cm, theta_rad\\)"):
        assert_final_pose(run, (10, 5), tolerance_cm=1.0, heading_tolerance_rad=0.1)


def test_final_pose_with_a_nan_pose_fails():
    with pytest.raises(AssertionError, match="nan cm from"):
        assert_final_pose(make_run([0, math.nan], [0, 0]), (0, 0), tolerance_cm=1.0)


def test_no_wall_contact():
    assert_no_wall_contact(STRAIGHT)
    touching = make_run([0, 10, 20, 30, 40, 50], [20] * 6, contacts=[False, True, True, False, True, False])
    with pytest.raises(AssertionError) as caught:
        assert_no_wall_contact(touching)
    assert str(caught.value) == ("robot touched a wall in 3 of 5 steps (2 separate contacts); first at 0.50 s at "
                                 "(10.00 cm, 20.00 cm, 0.000 rad), last at 2.00 s")
