"""Assertions a robot test needs, on the arrays of a lockstep ``Run``.

All positions are the simulator's ground truth in centimetres, map frame; headings in radians.
Each helper raises ``AssertionError`` with a message that says what happened instead.
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np

from kestrix.testing.runner import Run

__all__ = ["Box", "Circle", "assert_final_pose", "assert_no_wall_contact", "assert_reached"]


def _check_finite(owner: str, **values: float) -> None:
    for name, value in values.items():
        if not math.isfinite(value):
            raise ValueError(f"{owner}: {name} must be a finite number, got {value!r}")


@dataclass(frozen=True)
class Box:
    """An axis-aligned rectangle of the table, centimetres."""

    x_min_cm: float
    y_min_cm: float
    x_max_cm: float
    y_max_cm: float

    def __post_init__(self) -> None:
        _check_finite("Box", x_min_cm=self.x_min_cm, y_min_cm=self.y_min_cm, x_max_cm=self.x_max_cm,
                      y_max_cm=self.y_max_cm)
        if self.x_min_cm > self.x_max_cm or self.y_min_cm > self.y_max_cm:
            raise ValueError(f"Box: minimum above maximum in {self}")

    def distance_cm(self, x_cm: np.ndarray, y_cm: np.ndarray) -> np.ndarray:
        """Distance of each point from the box, 0 inside."""
        dx = np.maximum(np.maximum(self.x_min_cm - x_cm, x_cm - self.x_max_cm), 0.0)
        dy = np.maximum(np.maximum(self.y_min_cm - y_cm, y_cm - self.y_max_cm), 0.0)
        return np.hypot(dx, dy)

    def __str__(self) -> str:
        return f"box x {self.x_min_cm:g}..{self.x_max_cm:g} cm, y {self.y_min_cm:g}..{self.y_max_cm:g} cm"


@dataclass(frozen=True)
class Circle:
    """A disc of the table: centre and radius in centimetres."""

    x_cm: float
    y_cm: float
    radius_cm: float

    def __post_init__(self) -> None:
        _check_finite("Circle", x_cm=self.x_cm, y_cm=self.y_cm, radius_cm=self.radius_cm)
        if self.radius_cm < 0:
            raise ValueError(f"Circle: radius_cm must not be negative, got {self.radius_cm!r}")

    def distance_cm(self, x_cm: np.ndarray, y_cm: np.ndarray) -> np.ndarray:
        """Distance of each point from the disc, 0 inside."""
        return np.maximum(np.hypot(x_cm - self.x_cm, y_cm - self.y_cm) - self.radius_cm, 0.0)

    def __str__(self) -> str:
        return f"circle of {self.radius_cm:g} cm round ({self.x_cm:g}, {self.y_cm:g}) cm"


Region = Box | Circle


def _pose_text(pose: np.ndarray) -> str:
    return f"({pose[0]:.2f} cm, {pose[1]:.2f} cm, {pose[2]:.3f} rad)"


def assert_reached(run: Run, region: Region, within_s: float) -> float:
    """The true position entered ``region`` at a simulated time of at most ``within_s`` seconds.

    Returns the first time it was inside, seconds.
    """
    __tracebackhide__ = True
    _check_finite("assert_reached", within_s=within_s)
    distance = region.distance_cm(run.true_pose[:, 0], run.true_pose[:, 1])
    in_time = run.time_s <= within_s + 1e-9 * run.dt_s
    inside = np.flatnonzero((distance <= 0.0) & in_time)
    if inside.size:
        return float(run.time_s[inside[0]])
    candidates = np.flatnonzero(in_time)
    if candidates.size == 0:
        raise AssertionError(f"robot did not reach the {region} within {within_s:g} s: the run has no sample "
                             "that early")
    closest = candidates[np.argmin(distance[candidates])]
    later = np.flatnonzero(distance <= 0.0)
    afterwards = (f"; it got there later, at {run.time_s[later[0]]:.2f} s" if later.size
                  else f"; it never got there in the {run.time_s[-1]:.2f} s run")
    raise AssertionError(f"robot did not reach the {region} within {within_s:g} s: closest approach "
                         f"{distance[closest]:.2f} cm away at {run.time_s[closest]:.2f} s, at "
                         f"{_pose_text(run.true_pose[closest])}{afterwards}")


def assert_final_pose(run: Run, expected: Sequence[float], *, tolerance_cm: float,
                      heading_tolerance_rad: float | None = None) -> None:
    """The true pose at the end of the run is within ``tolerance_cm`` of ``expected`` (x_cm, y_cm
    or x_cm, y_cm, theta_rad), and, when ``heading_tolerance_rad`` is given, its heading within that
    of ``expected``'s theta (differences taken round the circle)."""
    __tracebackhide__ = True
    _check_finite("assert_final_pose", tolerance_cm=tolerance_cm)
    if heading_tolerance_rad is not None and len(expected) != 3:
        raise ValueError("assert_final_pose: a heading tolerance needs expected = (x_cm, y_cm, theta_rad)")
    final = run.true_pose[-1]
    distance = math.hypot(final[0] - expected[0], final[1] - expected[1])
    faults = []
    if not distance <= tolerance_cm:
        faults.append(f"{distance:.2f} cm from ({expected[0]:g}, {expected[1]:g}) cm, tolerance {tolerance_cm:g} cm")
    if heading_tolerance_rad is not None:
        heading_error = abs(math.remainder(final[2] - expected[2], math.tau))
        if not heading_error <= heading_tolerance_rad:
            faults.append(f"heading {heading_error:.3f} rad off {expected[2]:g} rad, tolerance "
                          f"{heading_tolerance_rad:g} rad")
    if faults:
        raise AssertionError(f"final pose {_pose_text(final)} at {run.time_s[-1]:.2f} s is " + "; ".join(faults))


def assert_no_wall_contact(run: Run) -> None:
    """No tick of the run had the robot stopped, pushed back or deflected by a wall."""
    __tracebackhide__ = True
    touching = np.flatnonzero(run.wall_contact)
    if touching.size == 0:
        return
    episodes = 1 + int(np.count_nonzero(np.diff(touching) > 1))
    first = touching[0]
    raise AssertionError(f"robot touched a wall in {touching.size} of {run.steps} steps ({episodes} separate "
                         f"contact{'s' if episodes > 1 else ''}); first at {run.time_s[first]:.2f} s at "
                         f"{_pose_text(run.true_pose[first])}, last at {run.time_s[touching[-1]]:.2f} s")
