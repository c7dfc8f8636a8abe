"""
Drivetrain kinematics of kestrix.
"""
from __future__ import annotations
import collections.abc
import typing
__all__: list[str] = ['DifferentialKinematics', 'IKinematics', 'KinematicsMatrix', 'MecanumKinematics']
class KinematicsMatrix:
    """
    Forward kinematics: body velocity = rows . wheel speeds.
    
    Each row holds four wheel coefficients (differential: left, right, unused, unused; mecanum: front-left, front-right, back-left, back-right).
    """
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    def __copy__(self) -> KinematicsMatrix:
        ...
    def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> KinematicsMatrix:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    @typing.overload
    def __init__(self) -> None:
        ...
    @typing.overload
    def __init__(self, vx: typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(4)"], vy: typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(4)"], wz: typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(4)"]) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    @property
    def vx(self) -> typing.Annotated[list[float], "FixedSize(4)"]:
        """
        Forward velocity row, m/s per rad/s.
        """
    @vx.setter
    def vx(self, arg0: typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(4)"]) -> None:
        ...
    @property
    def vy(self) -> typing.Annotated[list[float], "FixedSize(4)"]:
        """
        Strafe velocity row, m/s per rad/s.
        """
    @vy.setter
    def vy(self, arg0: typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(4)"]) -> None:
        ...
    @property
    def wz(self) -> typing.Annotated[list[float], "FixedSize(4)"]:
        """
        Yaw-rate row, rad/s per rad/s.
        """
    @wz.setter
    def wz(self, arg0: typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(4)"]) -> None:
        ...
class IKinematics:
    """
    A drivetrain model; subclass it to provide one from Python.
    """
    def __init__(self) -> None:
        ...
    def get_kinematics_matrix(self) -> KinematicsMatrix:
        """
        The forward kinematics matrix.
        """
class DifferentialKinematics(IKinematics):
    """
    Two driven wheels on one axle.
    """
    def __init__(self, wheel_radius_m: typing.SupportsFloat | typing.SupportsIndex, track_width_m: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class MecanumKinematics(IKinematics):
    """
    Four mecanum wheels in X arrangement.
    """
    def __init__(self, wheel_radius_m: typing.SupportsFloat | typing.SupportsIndex, track_width_m: typing.SupportsFloat | typing.SupportsIndex, wheelbase_m: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
