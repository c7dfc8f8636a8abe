"""Table maps of kestrix: size, painted lines and walls, in centimetres."""

import os
from typing import Any, ClassVar, Iterable, Self, SupportsFloat, SupportsIndex

class FtmapParseError(ValueError):
    """A map file or text that cannot be read; the message names file, line and fault."""

class MapSegment:
    """A painted line (kind 0) or a wall (kind 1) of the table, centimetres."""

    LINE: ClassVar[int]
    WALL: ClassVar[int]
    kind: int
    x1: float
    y1: float
    x2: float
    y2: float
    stroke_width_cm: float
    def __init__(
        self,
        kind: SupportsIndex = 0,
        x1: SupportsFloat = 0.0,
        y1: SupportsFloat = 0.0,
        x2: SupportsFloat = 0.0,
        y2: SupportsFloat = 0.0,
        stroke_width_cm: SupportsFloat = 0.0,
    ) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

class SensorOffset:
    """A sensor's mounting point relative to the robot pose point, centimetres."""

    forward_cm: float
    strafe_cm: float
    def __init__(self, forward_cm: SupportsFloat = 0.0, strafe_cm: SupportsFloat = 0.0) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

class WorldMap:
    """The table: its size and its lines and walls, centimetres."""

    table_width_cm: float
    table_height_cm: float
    segments: list[MapSegment]
    """The segments in map order (a list of copies; assign a new list to change them)."""
    def __init__(
        self, table_width_cm: SupportsFloat = 0.0, table_height_cm: SupportsFloat = 0.0, segments: Iterable[MapSegment] = ...
    ) -> None: ...
    def is_on_line(self, x_cm: SupportsFloat, y_cm: SupportsFloat) -> bool:
        """True when the point lies within max(stroke / 2, 0.75) cm of a painted line."""
    @staticmethod
    def parse(text: str) -> WorldMap:
        """Parse the text of a map file (see scenes/README.md)."""
    @staticmethod
    def load(path: str | os.PathLike[str]) -> WorldMap:
        """Read a map file (see scenes/README.md)."""
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...
