"""kestrix.sim.LockstepRows: one native call writes a row of a lockstep run, as the
per-value functions of the platform would give it."""
import math
import re
from collections import namedtuple

import numpy as np
import pytest

from kestrix import sim
from kestrix.foundation import Pose
from kestrix.sim import mock

TABLE = sim.WorldMap(100.0, 60.0, [sim.MapSegment(sim.MapSegment.WALL, 70.0, 0.0, 70.0, 60.0, 0.0)])
START = sim.Pose2D(30.0, 30.0, 0.1)

Estimate = namedtuple("Estimate", "x y heading")


def columns(rows=4):
    return np.empty((rows, 3)), np.empty((rows, 3)), np.empty((rows, 3)), np.empty(rows, dtype=bool)


def rows_of(arrays, source=None, platform=None):
    return sim.LockstepRows(*arrays, source, platform)


def expected_row(platform_functions, estimate):
    pose, odometry, contact = platform_functions
    truth, measured = pose(), odometry()
    return (truth.x, truth.y, truth.theta), (measured.x, measured.y, measured.theta), contact(), estimate


@pytest.fixture
def imperfect_world(kestrix_world):
    world = kestrix_world(TABLE, start=(START.x, START.y, START.theta))
    mock.set_imperfections(sim.Imperfections.typical(), 11)
    return world


def test_each_row_holds_what_the_platform_functions_give_at_that_moment(imperfect_world):
    arrays = columns(30)
    estimates = iter([Pose(0.25 * n, -1.5, 0.0, 0.1 * n) for n in range(30)])
    current = {}

    def source():
        current["pose"] = next(estimates)
        return current["pose"]

    record = rows_of(arrays, source).record
    expected = []
    for row in range(30):
        mock.set_motor_command(0, 90)
        mock.set_motor_command(1, 70)
        mock.tick(0.1)  # curves into the wall at x = 70: contact rows come up
        record(row)
        estimate = current["pose"]
        expected.append(expected_row((mock.pose, mock.odometry_pose, mock.wall_contact),
                                     (estimate.x, estimate.y, estimate.heading)))
    truth, odometry, estimate, contact = arrays
    np.testing.assert_array_equal(truth, [row[0] for row in expected])
    np.testing.assert_array_equal(odometry, [row[1] for row in expected])
    np.testing.assert_array_equal(contact, [row[2] for row in expected])
    np.testing.assert_array_equal(estimate, [row[3] for row in expected])
    assert contact.any() and not contact.all()
    assert not np.array_equal(truth, odometry)  # the imperfect odometry drifts off the truth


def test_a_platform_object_is_recorded_not_the_process_wide_one(kestrix_world):
    kestrix_world(TABLE, start=(10.0, 10.0, 0.0))
    platform = sim.Platform("side table")
    platform.configure(sim.RobotConfig(), sim.SimMotorMap(), TABLE, START)
    arrays = columns(1)
    rows_of(arrays, platform=platform).record(0)
    np.testing.assert_array_equal(arrays[0][0], (START.x, START.y, START.theta))
    np.testing.assert_array_equal(arrays[1][0], (START.x, START.y, START.theta))


def test_without_a_world_a_row_is_what_the_functions_give_then(kestrix_world):
    kestrix_world(TABLE, start=(START.x, START.y, START.theta))
    mock.detach()
    arrays = columns(1)
    rows_of(arrays).record(0)
    truth, odometry, estimate, contact = arrays
    expected = expected_row((mock.pose, mock.odometry_pose, mock.wall_contact), None)
    np.testing.assert_array_equal(truth[0], expected[0])
    np.testing.assert_array_equal(odometry[0], expected[1])
    assert contact[0] == expected[2] and np.isnan(estimate[0]).all()


@pytest.mark.parametrize("estimate, row", [
    (Estimate(np.float32(0.1), np.float32(-2.7), np.float32(3.1)),
     (float(np.float32(0.1)), float(np.float32(-2.7)), float(np.float32(3.1)))),
    (Estimate(1, -2, 3), (1.0, -2.0, 3.0)),
    (Estimate(0.1, float("inf"), float("nan")), (0.1, math.inf, math.nan)),
    (Estimate(np.float64(1e300), 2**60 + 1, True), (1e300, float(2**60 + 1), 1.0)),
])
def test_an_estimate_of_another_type_reads_as_float_reads_its_fields(kestrix_world, estimate, row):
    kestrix_world(TABLE, start=(START.x, START.y, START.theta))
    arrays = columns(2)
    rows_of(arrays, lambda: estimate).record(1)
    np.testing.assert_array_equal(arrays[2][1], row)


@pytest.mark.parametrize("estimate, field", [
    (Estimate("0.5", 1.0, 2.0), "x"),
    (Estimate(0.5, None, 2.0), "y"),
    (Estimate(0.5, 1.0, [2.0]), "heading"),
])
def test_an_estimate_field_that_is_no_number_is_named_and_the_row_stays(kestrix_world, estimate, field):
    kestrix_world(TABLE, start=(START.x, START.y, START.theta))
    arrays = columns(2)
    for array in arrays[:3]:
        array.fill(-7.0)
    with pytest.raises(TypeError, match=re.escape(f"estimate's {field} must be a number, got {estimate._asdict()[field]!r}")):
        rows_of(arrays, lambda: estimate).record(0)
    assert (arrays[0] == -7.0).all() and (arrays[1] == -7.0).all() and (arrays[2] == -7.0).all()


def test_what_the_estimate_source_raises_passes_through(kestrix_world):
    kestrix_world(TABLE, start=(START.x, START.y, START.theta))

    def broken():
        raise KeyError("no estimate yet")

    with pytest.raises(KeyError, match="no estimate yet"):
        rows_of(columns(), broken).record(0)


@pytest.mark.parametrize("row", [-1, 4, 2**40])
def test_a_row_outside_the_arrays_is_named(kestrix_world, row):
    kestrix_world(TABLE, start=(START.x, START.y, START.theta))
    with pytest.raises(IndexError, match=rf"row {row} is outside the 4 rows"):
        rows_of(columns(4)).record(row)


def _replaced(index, array):
    arrays = list(columns(4))
    arrays[index] = array
    return arrays


@pytest.mark.parametrize("arrays, error, message", [
    (_replaced(0, np.empty((4, 3), dtype=np.float32)), TypeError, "true_pose must be a float64 array, got dtype float32"),
    (_replaced(1, np.empty((4, 2))), ValueError, r"odometry_pose must have shape \(rows, 3\), got \(4, 2\)"),
    (_replaced(2, np.empty(12)), ValueError, r"estimate must have shape \(rows, 3\), got \(12,\)"),
    (_replaced(3, np.empty(4, dtype=np.uint8)), TypeError, "wall_contact must be a bool array, got dtype uint8"),
    (_replaced(3, np.empty((4, 1), dtype=bool)), ValueError, r"wall_contact must have shape \(rows,\), got \(4, 1\)"),
    (_replaced(0, np.empty((3, 4)).T), ValueError, "true_pose must be a writeable C-ordered array"),
    (_replaced(2, np.empty((8, 3))[::2]), ValueError, "estimate must be a writeable C-ordered array"),
    (_replaced(1, np.empty((5, 3))), ValueError, "true_pose has 4, another has 5"),
])
def test_arrays_that_would_not_take_the_rows_are_named(kestrix_world, arrays, error, message):
    with pytest.raises(error, match=message):
        sim.LockstepRows(*arrays)


def test_a_read_only_array_is_refused():
    arrays = columns()
    arrays[3].setflags(write=False)
    with pytest.raises(ValueError, match="wall_contact must be a writeable C-ordered array"):
        sim.LockstepRows(*arrays)


def test_an_estimate_source_that_cannot_be_called_is_named():
    with pytest.raises(TypeError, match="estimate_source must be None or a callable returning a pose, got 3"):
        sim.LockstepRows(*columns(), 3)


def test_the_arrays_stay_alive_with_the_rows(kestrix_world):
    kestrix_world(TABLE, start=(START.x, START.y, START.theta))
    rows = sim.LockstepRows(*columns(3))  # nothing else holds the arrays
    assert rows.rows == 3
    for row in range(3):
        rows.record(row)  # would write into freed memory if the arrays had gone


def test_filled_counts_up_to_the_highest_row_written(kestrix_world):
    kestrix_world(TABLE, start=(START.x, START.y, START.theta))
    estimates = iter([Estimate(0.0, 0.0, 0.0), Estimate(0.0, 0.0, 0.0), Estimate("no", 0.0, 0.0)])
    rows = sim.LockstepRows(*columns(6), lambda: next(estimates))
    assert rows.filled == 0
    rows.record(0)
    assert rows.filled == 1
    rows.record(3)
    assert rows.filled == 4
    with pytest.raises(TypeError):
        rows.record(5)  # the row is not written, so it does not count
    assert rows.filled == 4
