"""Drivetrain kinematics of kestrix."""

from typing import Any, Self, Sequence, SupportsFloat, overload

class KinematicsMatrix:
    """Forward kinematics: body velocity = rows . wheel speeds.

    Each row holds four wheel coefficients (differential: left, right, unused, unused; mecanum: front-left, front-right, back-left, back-right)."""

    vx: list[float]
    """Forward velocity row, m/s per rad/s."""
    vy: list[float]
    """Strafe velocity row, m/s per rad/s."""
    wz: list[float]
    """Yaw-rate row, rad/s per rad/s."""
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, vx: Sequence[SupportsFloat], vy: Sequence[SupportsFloat], wz: Sequence[SupportsFloat]) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

class IKinematics:
    """A drivetrain model; subclass it to provide one from Python."""

    def __init__(self) -> None: ...
    def get_kinematics_matrix(self) -> KinematicsMatrix:
        """The forward kinematics matrix."""

class DifferentialKinematics(IKinematics):
    """Two driven wheels on one axle."""

    def __init__(self, wheel_radius_m: SupportsFloat, track_width_m: SupportsFloat) -> None: ...

class MecanumKinematics(IKinematics):
    """Four mecanum wheels in X arrangement."""

    def __init__(self, wheel_radius_m: SupportsFloat, track_width_m: SupportsFloat, wheelbase_m: SupportsFloat) -> None: ...
