"""Assertions on an ``ArenaRun``: robots that must not touch, keep their distance, or arrive first.

Positions are the simulator's ground truth, centimetres in the table's frame; headings radians.
Each helper raises ``AssertionError`` naming the robots, the simulated times and the poses.
"""

from __future__ import annotations

import numpy as np

from kestrix.testing.arena_runner import ArenaRun
from kestrix.testing.assertions import Region, _check_finite, _pose_text

__all__ = ["assert_min_clearance", "assert_no_robot_contact", "assert_reached_before"]


def assert_no_robot_contact(run: ArenaRun, robot: int | str | None = None) -> None:
    """No two robots touched (with ``robot``: no other robot touched that one)."""
    __tracebackhide__ = True
    events = run.contact_events()
    if robot is not None:
        name = run.names[run.index(robot)]
        events = [event for event in events if name in (event.robot, event.other)]
    if not events:
        return
    shown = "; ".join(str(event) for event in events[:3])
    more = f"; and {len(events) - 3} more" if len(events) > 3 else ""
    raise AssertionError(f"{len(events)} robot contact{'s' if len(events) > 1 else ''}: {shown}{more}")


def assert_min_clearance(run: ArenaRun, robot: int | str, other: int | str, clearance_cm: float) -> float:
    """The footprints of ``robot`` and ``other`` stayed at least ``clearance_cm`` apart all run.

    Returns the smallest gap, cm."""
    __tracebackhide__ = True
    _check_finite("assert_min_clearance", clearance_cm=clearance_cm)
    a, b = run.index(robot), run.index(other)
    if a == b:
        raise ValueError(f"assert_min_clearance: a robot has no clearance to itself ({run.names[a]!r})")
    gap = run.clearance_cm(a, b)
    closest = int(np.argmin(gap))
    if gap[closest] >= clearance_cm:
        return float(gap[closest])
    below = np.flatnonzero(gap < clearance_cm)
    raise AssertionError(
        f"{run.names[a]!r} came within {gap[closest]:.2f} cm of {run.names[b]!r} (needs {clearance_cm:g} cm) at "
        f"{run.time_s[closest]:.2f} s: {run.names[a]!r} at {_pose_text(run.true_pose[closest, a])}, "
        f"{run.names[b]!r} at {_pose_text(run.true_pose[closest, b])}; closer than {clearance_cm:g} cm in "
        f"{below.size} of {len(gap)} rows, first at {run.time_s[below[0]]:.2f} s")


def _arrival(run: ArenaRun, robot: int, region: Region) -> tuple[int | None, np.ndarray]:
    distance = region.distance_cm(run.true_pose[:, robot, 0], run.true_pose[:, robot, 1])
    inside = np.flatnonzero(distance <= 0.0)
    return (int(inside[0]) if inside.size else None), distance


def assert_reached_before(run: ArenaRun, first: int | str, second: int | str, region: Region) -> float:
    """``first`` entered ``region`` at an earlier row than ``second`` did (or ``second`` never did).

    Returns the time ``first`` got there, seconds."""
    __tracebackhide__ = True
    a, b = run.index(first), run.index(second)
    if a == b:
        raise ValueError(f"assert_reached_before: needs two different robots, got {run.names[a]!r} twice")
    row_a, distance_a = _arrival(run, a, region)
    row_b, _ = _arrival(run, b, region)
    name_a, name_b = run.names[a], run.names[b]
    if row_a is not None and (row_b is None or row_a < row_b):
        return float(run.time_s[row_a])
    if row_a is None:
        closest = int(np.argmin(distance_a))
        what = (f"{name_a!r} never reached the {region} in the {run.time_s[-1]:.2f} s run (closest "
                f"{distance_a[closest]:.2f} cm away at {run.time_s[closest]:.2f} s, at "
                f"{_pose_text(run.true_pose[closest, a])})")
    else:
        what = (f"{name_a!r} reached the {region} at {run.time_s[row_a]:.2f} s, at "
                f"{_pose_text(run.true_pose[row_a, a])}")
    if row_b is None:
        raise AssertionError(f"{what}; {name_b!r} never did either")
    tie = " too" if row_a == row_b else " first"
    raise AssertionError(f"{what}; {name_b!r} got there{tie}, at {run.time_s[row_b]:.2f} s, at "
                         f"{_pose_text(run.true_pose[row_b, b])}")

