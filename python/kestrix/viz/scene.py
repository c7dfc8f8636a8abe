"""What a run shows at a step: the robot's outline, walls, sensor rays and points, in the
simulator's centimetres. The positions come from the simulator's own geometry (``kestrix.sim``),
so a picture shows exactly where the simulator had the robot, its sensors and its walls.
"""

from __future__ import annotations

import numpy as np

from kestrix import sim
from kestrix.map import WorldMap
from kestrix.viz.recording import DISTANCE_SENSOR, Footprint, Recording, world_map_of

# A simulated line sensor reads 0 over tape and 1023 beside it: mid-scale tells them apart.
LINE_SENSOR_DETECTED_BELOW = sim.STOCK_ANALOG_VALUE


def footprint_corners(poses: np.ndarray, footprint: Footprint) -> np.ndarray:
    """Corners (..., 4, 2) of the footprint at each pose (..., 3) (cm), front-left first, counter-clockwise."""
    return sim.footprint_corners(poses, footprint.robot())


def heading_tip(poses: np.ndarray, footprint: Footprint) -> np.ndarray:
    """Points (..., 2) at the middle of the footprint's front edge (cm): the end of the heading mark."""
    corners = footprint_corners(poses, footprint)
    return (corners[..., 0, :] + corners[..., 3, :]) / 2.0


def world_map(recording: Recording) -> WorldMap:
    """The recorded table as a ``WorldMap``."""
    return world_map_of(recording.map_segments, recording.table_size_cm)


def wall_outlines(recording: Recording) -> np.ndarray:
    """Thin walls (W, 4) as x1, y1, x2, y2 (cm): thick walls as their outline, plus the table border."""
    return sim.wall_outlines(world_map(recording))


def sensor_points(recording: Recording, column: int, steps: slice | np.ndarray | int = slice(None)) -> np.ndarray:
    """Map position (cm) of sensor ``column`` at the chosen steps."""
    sensor = recording.sensor_specs()[column]
    return sim.mount_positions(recording.true_pose[steps], recording.footprint_shape().robot(), sensor.forward_cm,
                               sensor.strafe_cm)


def distance_rays(recording: Recording, steps: slice | np.ndarray = slice(None)) -> list[tuple[np.ndarray, np.ndarray]]:
    """(start, end) points (N, 2) in cm of each distance sensor's ray at the chosen steps.

    The end is where the ray meets the nearest wall (or the sensor's range), recomputed from the map.
    """
    table = world_map(recording)
    headings_of_poses = recording.true_pose[steps][:, 2]
    rays = []
    for column, sensor in enumerate(recording.sensor_specs()):
        if sensor.kind != DISTANCE_SENSOR:
            continue
        start = sensor_points(recording, column, steps)
        headings = headings_of_poses + sensor.mount_angle_rad
        length = sim.ray_lengths(table, start, headings, sensor.max_range_cm)
        rays.append((start, start + length[:, None] * np.stack([np.cos(headings), np.sin(headings)], axis=-1)))
    return rays


def line_sensors(recording: Recording, steps: slice | np.ndarray = slice(None)) -> list[tuple[np.ndarray, np.ndarray]]:
    """(positions (N, 2) in cm, sees-the-line flags (N,)) of each line sensor at the chosen steps."""
    return [(sensor_points(recording, column, steps), recording.sensor_reading[steps, column] < LINE_SENSOR_DETECTED_BELOW)
            for column, sensor in enumerate(recording.sensor_specs()) if sensor.kind != DISTANCE_SENSOR]


ELLIPSE_SIGMAS = 2.0  # the uncertainty ellipse's half-axes, in standard deviations (about 86 % of a 2-D normal)
ELLIPSE_POINTS = 48  # points around an ellipse (a multiple of 4: both ends of both axes lie on it)


def covariance_ellipse(centre: np.ndarray, covariance: np.ndarray, sigmas: float = ELLIPSE_SIGMAS,
                       points: int = ELLIPSE_POINTS) -> np.ndarray:
    """Points (points, 2) around the ellipse of a position covariance (2, 2) about ``centre`` (2,).

    The half-axes lie along the covariance's eigenvectors, ``sigmas`` times the square roots of its
    eigenvalues long; the result is in the units of ``centre`` (metres for a metres² covariance).
    """
    values, vectors = np.linalg.eigh(np.asarray(covariance, dtype=float))
    half_axes = sigmas * np.sqrt(np.clip(values, 0.0, None))
    angles = np.linspace(0.0, 2.0 * np.pi, points, endpoint=False)
    unit = np.stack([np.cos(angles), np.sin(angles)], axis=-1)
    outline: np.ndarray = np.asarray(centre, dtype=float) + (unit * half_axes) @ vectors.T
    return outline
