"""Common value types of kestrix."""

from typing import Any, Self, SupportsFloat

class Pose:
    """A pose: x, y, z in metres and heading in radians (32-bit floats)."""

    x: float
    y: float
    z: float
    heading: float
    def __init__(self, x: SupportsFloat = 0.0, y: SupportsFloat = 0.0, z: SupportsFloat = 0.0, heading: SupportsFloat = 0.0) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...
