"""Where things are on the table, for drawing: footprints, sensor points, rays, walls.

Everything here works in the simulator's units (centimetres and radians, map frame) on numpy
arrays, so that one call serves a whole run. The formulas follow the simulator's: the footprint
centre is the pose moved by (-rotation_center_forward_cm, +rotation_center_strafe_cm) in the
body frame, a sensor point by (forward_cm - rotation_center_forward_cm, strafe_cm -
rotation_center_strafe_cm); the two signs of the strafe offset differ on purpose.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

LINE_KIND, WALL_KIND = 0, 1


@dataclass(frozen=True)
class Footprint:
    """The robot's rectangle: size and the rotation centre's offsets, centimetres."""

    width_cm: float = 18.0
    length_cm: float = 18.0
    rotation_center_forward_cm: float = 0.0
    rotation_center_strafe_cm: float = 0.0

    def as_array(self) -> np.ndarray:
        return np.array([self.width_cm, self.length_cm, self.rotation_center_forward_cm, self.rotation_center_strafe_cm])


def body_to_map(poses: np.ndarray, forward: np.ndarray | float, strafe: np.ndarray | float) -> np.ndarray:
    """Map points (..., 2) of body-frame offsets (cm) at poses (..., 3) of (x_cm, y_cm, theta_rad)."""
    c, s = np.cos(poses[..., 2]), np.sin(poses[..., 2])
    return np.stack([poses[..., 0] + c * forward - s * strafe, poses[..., 1] + s * forward + c * strafe], axis=-1)


def footprint_corners(poses: np.ndarray, footprint: Footprint) -> np.ndarray:
    """Corners (..., 4, 2) of the footprint at each pose (cm), front-left first, counter-clockwise."""
    half_length, half_width = footprint.length_cm / 2.0, footprint.width_cm / 2.0
    forward = np.array([half_length, -half_length, -half_length, half_length]) - footprint.rotation_center_forward_cm
    strafe = np.array([half_width, half_width, -half_width, -half_width]) + footprint.rotation_center_strafe_cm
    return body_to_map(poses[..., None, :], forward, strafe)


def heading_tip(poses: np.ndarray, footprint: Footprint) -> np.ndarray:
    """Points (..., 2) at the middle of the footprint's front edge (cm): the end of the heading mark."""
    forward = footprint.length_cm / 2.0 - footprint.rotation_center_forward_cm
    return body_to_map(poses, forward, footprint.rotation_center_strafe_cm)


def wall_segments(segments: np.ndarray, table_size_cm: np.ndarray) -> np.ndarray:
    """Thin walls (W, 4) as x1, y1, x2, y2 (cm): thick walls as their outline, plus the table border.

    ``segments`` is the map as rows of (kind, x1, y1, x2, y2, stroke_width_cm).
    """
    walls: list[tuple[float, float, float, float]] = []
    for kind, x1, y1, x2, y2, width in segments:
        if int(kind) != WALL_KIND:
            continue
        length = float(np.hypot(x2 - x1, y2 - y1))
        if max(width, 0.0) < 0.01 or length <= 1e-6:
            walls.append((x1, y1, x2, y2))
            continue
        ox, oy = width / 2.0 * -(y2 - y1) / length, width / 2.0 * (x2 - x1) / length
        corners = [(x1 + ox, y1 + oy), (x2 + ox, y2 + oy), (x2 - ox, y2 - oy), (x1 - ox, y1 - oy)]
        walls.extend((*corners[i], *corners[(i + 1) % 4]) for i in range(4))
    table_width, table_height = table_size_cm
    if table_width > 0 and table_height > 0:
        border = [(0.0, 0.0), (table_width, 0.0), (table_width, table_height), (0.0, table_height)]
        walls.extend((*border[i], *border[(i + 1) % 4]) for i in range(4))
    return np.array(walls, dtype=float).reshape(-1, 4)


def ray_lengths(origins: np.ndarray, headings: np.ndarray, max_range_cm: float, walls: np.ndarray) -> np.ndarray:
    """Distance (cm) from each origin (N, 2) along its heading (N,) to the nearest wall, at most max_range_cm."""
    best = np.full(len(origins), float(max_range_cm))
    if len(walls) == 0 or len(origins) == 0:
        return best
    c, s = np.cos(headings)[:, None], np.sin(headings)[:, None]
    ex, ey = (walls[:, 2] - walls[:, 0])[None, :], (walls[:, 3] - walls[:, 1])[None, :]
    ax, ay = walls[None, :, 0] - origins[:, 0:1], walls[None, :, 1] - origins[:, 1:2]
    den = ey * c - ex * s
    parallel = np.abs(den) < 1e-6
    safe = np.where(parallel, 1.0, den)
    along_ray = (ax * ey - ay * ex) / safe
    along_wall = (ax * s - ay * c) / safe
    hit = ~parallel & (along_ray >= 0) & (along_wall >= 0) & (along_wall <= 1)
    nearest = np.where(hit, along_ray, np.inf).min(axis=1)
    return np.minimum(best, nearest)
