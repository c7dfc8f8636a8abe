"""Drivetrain kinematics of kestrix."""

from typing import Sequence, SupportsFloat, overload

class KinematicsMatrix:
    """Forward kinematics: body velocity = rows . wheel speeds (four wheel coefficients per row)."""

    vx: list[float]
    vy: list[float]
    wz: list[float]
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, vx: Sequence[SupportsFloat], vy: Sequence[SupportsFloat], wz: Sequence[SupportsFloat]) -> None: ...

class IKinematics:
    """A drivetrain model; subclass it to provide one from Python."""

    def __init__(self) -> None: ...
    def get_kinematics_matrix(self) -> KinematicsMatrix: ...

class DifferentialKinematics(IKinematics):
    def __init__(self, wheel_radius_m: SupportsFloat, track_width_m: SupportsFloat) -> None: ...

class MecanumKinematics(IKinematics):
    def __init__(self, wheel_radius_m: SupportsFloat, track_width_m: SupportsFloat, wheelbase_m: SupportsFloat) -> None: ...
