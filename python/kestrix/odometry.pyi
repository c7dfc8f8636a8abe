"""
The odometry interface of kestrix.
"""
from __future__ import annotations
import kestrix.foundation
import typing
__all__: list[str] = ['DistanceFromOrigin', 'IOdometry']
class DistanceFromOrigin:
    """
    Distances travelled since the odometry origin, metres.
    """
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    def __copy__(self) -> DistanceFromOrigin:
        ...
    def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> DistanceFromOrigin:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, forward: typing.SupportsFloat | typing.SupportsIndex = 0.0, lateral: typing.SupportsFloat | typing.SupportsIndex = 0.0, straight_line: typing.SupportsFloat | typing.SupportsIndex = 0.0) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    @property
    def forward(self) -> float:
        ...
    @forward.setter
    def forward(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def lateral(self) -> float:
        ...
    @lateral.setter
    def lateral(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def straight_line(self) -> float:
        ...
    @straight_line.setter
    def straight_line(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class IOdometry:
    """
    An odometry source; subclass it to provide one from Python.
    """
    def __init__(self) -> None:
        ...
    def get_absolute_heading(self) -> float:
        """
        Heading of the IMU, radians.
        """
    def get_distance_from_origin(self) -> DistanceFromOrigin:
        """
        Distances travelled since the origin, metres.
        """
    def get_heading(self) -> float:
        """
        Heading relative to the origin, radians.
        """
    def get_heading_error(self, target_heading_rad: typing.SupportsFloat | typing.SupportsIndex) -> float:
        """
        Signed difference from the current heading to a target heading, radians.
        """
    def get_path_length(self) -> float:
        """
        Length of the path travelled, metres.
        """
    def get_pose(self) -> kestrix.foundation.Pose:
        """
        The current pose.
        """
    def reset(self) -> None:
        """
        Restart the odometry at the current pose.
        """
    def update(self, dt: typing.SupportsFloat | typing.SupportsIndex) -> None:
        """
        Advance the odometry by dt seconds.
        """
