"""What a run shows at a step: sensor rays and points, in the simulator's centimetres."""

from __future__ import annotations

import numpy as np

from kestrix.viz.geometry import body_to_map, ray_lengths, wall_segments
from kestrix.viz.recording import DISTANCE_SENSOR, Recording

LINE_SENSOR_DETECTED_BELOW = 512  # a simulated line sensor reads 0 over tape and 1023 beside it


def sensor_points(recording: Recording, column: int, steps: slice | np.ndarray | int = slice(None)) -> np.ndarray:
    """Map position (cm) of sensor ``column`` at the chosen steps."""
    sensor = recording.sensor_specs()[column]
    shape = recording.footprint_shape()
    return body_to_map(recording.true_pose[steps], sensor.forward_cm - shape.rotation_center_forward_cm,
                       sensor.strafe_cm - shape.rotation_center_strafe_cm)


def distance_rays(recording: Recording, steps: slice | np.ndarray = slice(None)) -> list[tuple[np.ndarray, np.ndarray]]:
    """(start, end) points (N, 2) in cm of each distance sensor's ray at the chosen steps.

    The end is where the ray meets the nearest wall (or the sensor's range), recomputed from the map.
    """
    walls = wall_segments(recording.map_segments, recording.table_size_cm)
    headings_of_poses = recording.true_pose[steps][:, 2]
    rays = []
    for column, sensor in enumerate(recording.sensor_specs()):
        if sensor.kind != DISTANCE_SENSOR:
            continue
        start = sensor_points(recording, column, steps)
        headings = headings_of_poses + sensor.mount_angle_rad
        length = ray_lengths(start, headings, sensor.max_range_cm, walls)
        rays.append((start, start + length[:, None] * np.stack([np.cos(headings), np.sin(headings)], axis=-1)))
    return rays


def line_sensors(recording: Recording, steps: slice | np.ndarray = slice(None)) -> list[tuple[np.ndarray, np.ndarray]]:
    """(positions (N, 2) in cm, sees-the-line flags (N,)) of each line sensor at the chosen steps."""
    return [(sensor_points(recording, column, steps), recording.sensor_reading[steps, column] < LINE_SENSOR_DETECTED_BELOW)
            for column, sensor in enumerate(recording.sensor_specs()) if sensor.kind != DISTANCE_SENSOR]
