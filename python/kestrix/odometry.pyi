"""The odometry interface of kestrix."""

from typing import Any, Self, SupportsFloat

from kestrix.foundation import Pose

class DistanceFromOrigin:
    """Distances travelled since the odometry origin, metres."""

    forward: float
    lateral: float
    straight_line: float
    def __init__(self, forward: SupportsFloat = 0.0, lateral: SupportsFloat = 0.0, straight_line: SupportsFloat = 0.0) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

class IOdometry:
    """An odometry source; subclass it to provide one from Python."""

    def __init__(self) -> None: ...
    def update(self, dt: SupportsFloat) -> None:
        """Advance the odometry by dt seconds."""
    def get_pose(self) -> Pose:
        """The current pose."""
    def get_distance_from_origin(self) -> DistanceFromOrigin:
        """Distances travelled since the origin, metres."""
    def get_heading(self) -> float:
        """Heading relative to the origin, radians."""
    def get_heading_error(self, target_heading_rad: SupportsFloat) -> float:
        """Signed difference from the current heading to a target heading, radians."""
    def get_absolute_heading(self) -> float:
        """Heading of the IMU, radians."""
    def get_path_length(self) -> float:
        """Length of the path travelled, metres."""
    def reset(self) -> None:
        """Restart the odometry at the current pose."""
