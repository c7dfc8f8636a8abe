"""Odometry doubles written in Python, shared by the service tests."""
import pytest

from kestrix.foundation import Pose
from kestrix.odometry import DistanceFromOrigin, IOdometry


class SequenceOdometry(IOdometry):
    """Hands out its readings (m, rad) one per get_pose; with none left, a read raises IndexError
    (append to `readings` to carry on)."""

    def __init__(self, readings):
        super().__init__()
        self.readings = list(readings)
        self.handed_out = 0
        self.reads = 0

    def get_pose(self):
        self.reads += 1
        if self.handed_out >= len(self.readings):
            raise IndexError("no more readings")
        self.handed_out += 1
        return self.readings[self.handed_out - 1]

    def update(self, dt):
        pass

    def get_distance_from_origin(self):
        return DistanceFromOrigin()

    def get_heading(self):
        return 0.0

    def get_heading_error(self, target_heading_rad):
        return target_heading_rad

    def get_absolute_heading(self):
        return 0.0

    def get_path_length(self):
        return 0.0

    def reset(self):
        pass


@pytest.fixture
def sequence_odometry():
    return SequenceOdometry


@pytest.fixture
def unraisable_reports(monkeypatch):
    """What reached sys.unraisablehook during the test (the service's tick-failure outlet)."""
    reports = []
    monkeypatch.setattr("sys.unraisablehook", reports.append)
    return reports


EVERY_KIND_OF_READING = [
    Pose(0.3, 0.0, 0.0, 0.2), Pose(0.35, 0.01, 0.0, 0.25), Pose(0.4, 0.05, 0.0, 0.3),
    Pose(0.0, 0.0, 0.0, 0.0),  # back at the origin: a reset
    Pose(0.1, 0.0, 0.0, 0.1), Pose(0.8, 0.0, 0.0, 0.1),  # 0.7 m in one tick: a jump
    Pose(0.82, 0.02, 0.0, 3.1), Pose(0.85, 0.03, 0.0, -3.1),  # across the heading seam
]


@pytest.fixture
def every_kind_of_reading():
    """Seed, moves, a reset, a jump and a heading step across the seam, in metres and radians."""
    return list(EVERY_KIND_OF_READING)


@pytest.fixture
def empty_table():
    """The shipped 200 x 150 cm table with border walls only."""
    from kestrix import scenes
    from kestrix.map import WorldMap

    return WorldMap.load(scenes.path("empty_table"))
