"""
Table maps of kestrix: size, painted lines and walls, in centimetres.
"""
from __future__ import annotations
import collections.abc
import os
import typing
__all__: list[str] = ['FtmapParseError', 'MapSegment', 'SensorOffset', 'WorldMap']
class FtmapParseError(ValueError):
    """
    A map file or text that cannot be read; the message names file, line and fault.
    """
class MapSegment:
    """
    A painted line (kind 0) or a wall (kind 1) of the table, centimetres.
    """
    LINE: typing.ClassVar[int] = 0
    WALL: typing.ClassVar[int] = 1
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    def __copy__(self) -> MapSegment:
        ...
    def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> MapSegment:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, kind: typing.SupportsInt | typing.SupportsIndex = 0, x1: typing.SupportsFloat | typing.SupportsIndex = 0.0, y1: typing.SupportsFloat | typing.SupportsIndex = 0.0, x2: typing.SupportsFloat | typing.SupportsIndex = 0.0, y2: typing.SupportsFloat | typing.SupportsIndex = 0.0, stroke_width_cm: typing.SupportsFloat | typing.SupportsIndex = 0.0) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    @property
    def kind(self) -> int:
        ...
    @kind.setter
    def kind(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def stroke_width_cm(self) -> float:
        ...
    @stroke_width_cm.setter
    def stroke_width_cm(self, arg1: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def x1(self) -> float:
        ...
    @x1.setter
    def x1(self, arg1: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def x2(self) -> float:
        ...
    @x2.setter
    def x2(self, arg1: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def y1(self) -> float:
        ...
    @y1.setter
    def y1(self, arg1: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def y2(self) -> float:
        ...
    @y2.setter
    def y2(self, arg1: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class SensorOffset:
    """
    A sensor's mounting point relative to the robot pose point, centimetres.
    """
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    def __copy__(self) -> SensorOffset:
        ...
    def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> SensorOffset:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, forward_cm: typing.SupportsFloat | typing.SupportsIndex = 0.0, strafe_cm: typing.SupportsFloat | typing.SupportsIndex = 0.0) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    @property
    def forward_cm(self) -> float:
        ...
    @forward_cm.setter
    def forward_cm(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def strafe_cm(self) -> float:
        ...
    @strafe_cm.setter
    def strafe_cm(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class WorldMap:
    """
    The table: its size and its lines and walls, centimetres.
    """
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    @staticmethod
    def load(path: os.PathLike[str] | str | bytes) -> WorldMap:
        """
        Read a map file (see scenes/README.md).
        """
    @staticmethod
    def parse(text: str) -> WorldMap:
        """
        Parse the text of a map file (see scenes/README.md).
        """
    def __copy__(self) -> WorldMap:
        ...
    def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> WorldMap:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, table_width_cm: typing.SupportsFloat | typing.SupportsIndex = 0.0, table_height_cm: typing.SupportsFloat | typing.SupportsIndex = 0.0, segments: collections.abc.Sequence[MapSegment] = []) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    def is_on_line(self, x_cm: typing.SupportsFloat | typing.SupportsIndex, y_cm: typing.SupportsFloat | typing.SupportsIndex) -> bool:
        """
        True when the point lies within max(stroke / 2, 0.75) cm of a painted line.
        """
    @property
    def segments(self) -> list[MapSegment]:
        """
        The segments in map order (a list of copies; assign a new list to change them).
        """
    @segments.setter
    def segments(self, arg1: collections.abc.Sequence[MapSegment]) -> None:
        ...
    @property
    def table_height_cm(self) -> float:
        ...
    @table_height_cm.setter
    def table_height_cm(self, arg1: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def table_width_cm(self) -> float:
        ...
    @table_width_cm.setter
    def table_width_cm(self, arg1: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
