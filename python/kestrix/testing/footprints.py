"""Robot footprints as the simulator sees them, and the gap between two of them, per row.

A footprint is the robot's length x width rectangle; the pose (x cm, y cm, theta rad) is its
rotation centre, ``rotation_center_forward_cm`` ahead of and ``rotation_center_strafe_cm`` to
the right of the rectangle's centre (the simulator's convention). The corners come from the
simulator's own footprint formula, evaluated in double precision so that gaps are exact to
far below a micrometre.
"""

from __future__ import annotations

import numpy as np

from kestrix import sim

__all__ = ["corners", "gap_cm"]

Footprint = tuple[float, float, float, float]
"""length_cm, width_cm, rotation_center_forward_cm, rotation_center_strafe_cm."""


def corners(poses: np.ndarray, footprint: Footprint) -> np.ndarray:
    """Shape (n, 4, 2): the rectangle's corners per pose (n, 3), in order round the rectangle.

    The sizes are held in single precision, as the simulator holds them; the poses are not rounded.
    """
    length, width, forward, strafe = footprint
    robot = sim.RobotConfig(length_cm=length, width_cm=width, rotation_center_forward_cm=forward,
                            rotation_center_strafe_cm=strafe)
    return sim.footprint_corners(poses, robot, in_double=True)


def _separated(a: np.ndarray, b: np.ndarray) -> np.ndarray:
    """Per row, whether some edge normal of ``a`` separates the rectangles (shape (n,))."""
    separated = np.zeros(len(a), dtype=bool)
    for edge in (a[:, 1] - a[:, 0], a[:, 2] - a[:, 1]):
        axis = np.stack([-edge[:, 1], edge[:, 0]], axis=-1)[:, None, :]
        on_a, on_b = (a * axis).sum(-1), (b * axis).sum(-1)
        separated |= (on_a.max(1) < on_b.min(1)) | (on_b.max(1) < on_a.min(1))
    return separated


def _corner_to_edges(points: np.ndarray, polygon: np.ndarray) -> np.ndarray:
    """Shape (n,): the smallest distance from a corner of ``points`` to an edge of ``polygon``."""
    start = polygon[:, :, None, :]
    edge = (np.roll(polygon, -1, axis=1) - polygon)[:, :, None, :]
    offset = points[:, None, :, :] - start
    along = np.clip((offset * edge).sum(-1) / np.maximum((edge * edge).sum(-1), 1e-12), 0.0, 1.0)
    nearest = start + along[..., None] * edge
    distance: np.ndarray = np.sqrt(((points[:, None, :, :] - nearest) ** 2).sum(-1)).min(axis=(1, 2))
    return distance


def gap_cm(poses_a: np.ndarray, footprint_a: Footprint, poses_b: np.ndarray, footprint_b: Footprint) -> np.ndarray:
    """Shape (n,): the shortest distance between the two footprints per row, cm; 0 where they
    touch or overlap."""
    a, b = corners(poses_a, footprint_a), corners(poses_b, footprint_b)
    apart = _separated(a, b) | _separated(b, a)
    distance = np.minimum(_corner_to_edges(a, b), _corner_to_edges(b, a))
    gap: np.ndarray = np.where(apart, distance, 0.0)
    return gap
