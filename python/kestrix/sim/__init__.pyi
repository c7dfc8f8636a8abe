"""libtrq simulation bindings — pure 2D kinematic sim with walls, line sensors, and distance sensors. See scenes/README.md for the map file format."""

from collections.abc import Iterable
from typing import Any, ClassVar, Self, SupportsFloat, SupportsIndex, overload

import numpy as np
import numpy.typing as npt

from kestrix.map import FtmapParseError as FtmapParseError
from kestrix.map import MapSegment as MapSegment
from kestrix.map import WorldMap as WorldMap

from . import mock as mock

_Float = SupportsFloat | SupportsIndex

class Pose2D:
    x: float
    y: float
    theta: float
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, x: _Float, y: _Float, theta: _Float = 0.0) -> None:
        """Construct a pose. x,y in centimeters, theta in radians."""
    @staticmethod
    def from_degrees(x: _Float, y: _Float, theta_deg: _Float) -> Pose2D:
        """Convenience constructor taking theta in degrees."""
    @property
    def theta_deg(self) -> float: ...
    def __array__(self, dtype: npt.DTypeLike | None = None, copy: bool | None = None) -> npt.NDArray[Any]:
        """The record as a float64 numpy array (for numpy.asarray)."""
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

class Vec2:
    x: float
    y: float
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, x: _Float, y: _Float) -> None: ...
    def __array__(self, dtype: npt.DTypeLike | None = None, copy: bool | None = None) -> npt.NDArray[Any]:
        """The record as a float64 numpy array (for numpy.asarray)."""
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

class SensorMount:
    name: str
    forward_cm: float
    strafe_cm: float
    analog_port: int
    clearance_cm: float
    def __init__(
        self,
        *,
        name: str = "",
        forward_cm: _Float = 0.0,
        strafe_cm: _Float = 0.0,
        analog_port: SupportsIndex = 0,
        clearance_cm: _Float = 0.0,
    ) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

class RobotConfig:
    width_cm: float
    length_cm: float
    rotation_center_forward_cm: float
    rotation_center_strafe_cm: float
    drive_type: str
    wheel_radius_m: float
    track_width_m: float
    wheelbase_m: float
    line_sensors: list[SensorMount]
    """A new list of copies on every read; assign a list to change it."""
    distance_sensors: list[SensorMount]
    """A new list of copies on every read; assign a list to change it."""
    def __init__(
        self,
        *,
        width_cm: _Float = 18.0,
        length_cm: _Float = 18.0,
        rotation_center_forward_cm: _Float = 0.0,
        rotation_center_strafe_cm: _Float = 0.0,
        drive_type: str = "differential",
        wheel_radius_m: _Float = 0.03,
        track_width_m: _Float = 0.15,
        wheelbase_m: _Float = 0.15,
        line_sensors: Iterable[SensorMount] = [],
        distance_sensors: Iterable[SensorMount] = [],
    ) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

class DrivetrainKind:
    """
    Members:

      DIFFERENTIAL

      MECANUM
    """

    DIFFERENTIAL: ClassVar[DrivetrainKind]
    MECANUM: ClassVar[DrivetrainKind]
    __members__: ClassVar[dict[str, DrivetrainKind]]
    def __init__(self, value: SupportsIndex) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class SimMotorMap:
    kind: DrivetrainKind
    left_port: int
    right_port: int
    left_inverted: bool
    right_inverted: bool
    fl_port: int
    fr_port: int
    bl_port: int
    br_port: int
    fl_inverted: bool
    fr_inverted: bool
    bl_inverted: bool
    br_inverted: bool
    max_wheel_velocity_rad_s: float
    motor_time_constant_sec: float
    ticks_to_rad: float
    viscous_drag_coeff: float
    coulomb_friction_rad_s2: float
    bemf_noise_stddev: float
    def __init__(
        self,
        *,
        kind: DrivetrainKind = DrivetrainKind.DIFFERENTIAL,
        left_port: SupportsIndex = 0,
        right_port: SupportsIndex = 1,
        left_inverted: bool = False,
        right_inverted: bool = False,
        fl_port: SupportsIndex = 0,
        fr_port: SupportsIndex = 1,
        bl_port: SupportsIndex = 2,
        br_port: SupportsIndex = 3,
        fl_inverted: bool = False,
        fr_inverted: bool = False,
        bl_inverted: bool = False,
        br_inverted: bool = False,
        max_wheel_velocity_rad_s: _Float = 30.0,
        motor_time_constant_sec: _Float = 0.1,
        ticks_to_rad: _Float = 0.004363323,
        viscous_drag_coeff: _Float = 0.0,
        coulomb_friction_rad_s2: _Float = 0.0,
        bemf_noise_stddev: _Float = 0.0,
    ) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

class SimWorld:
    def __init__(self) -> None: ...
    def configure(self, robot: RobotConfig, motors: SimMotorMap) -> None: ...
    def set_map(self, map: WorldMap) -> None: ...
    @property
    def map(self) -> WorldMap: ...
    def set_pose(self, pose: Pose2D) -> None: ...
    @property
    def pose(self) -> Pose2D: ...
    @property
    def yaw_rate_rad_s(self) -> float: ...
    def set_motor_command(self, port: SupportsIndex, signed_percent: SupportsIndex) -> None: ...
    def tick(self, dt_seconds: _Float) -> None: ...
    @property
    def wall_contact(self) -> bool:
        """True when a wall stopped, pushed back or deflected the robot during the last tick with dt > 0 (turning in place never counts); False before the first tick and after set_pose."""
    def attach_line_sensor(
        self, analog_port: SupportsIndex, forward_cm: _Float, strafe_cm: _Float, name: str = ""
    ) -> None: ...
    def attach_distance_sensor(
        self,
        analog_port: SupportsIndex,
        forward_cm: _Float,
        strafe_cm: _Float,
        mount_angle_rad: _Float = 0.0,
        max_range_cm: _Float = 100.0,
        name: str = "",
    ) -> None: ...
    def detach_sensor(self, analog_port: SupportsIndex) -> None: ...
    def read_analog(self, analog_port: SupportsIndex) -> int | None: ...
    def sensor_world_position(self, mount: SensorMount) -> Vec2: ...
    def is_sensor_on_black_line(self, mount: SensorMount) -> bool: ...
    @property
    def wheel_omega_left(self) -> float: ...
    @property
    def wheel_omega_right(self) -> float: ...
    @property
    def trace(self) -> list[Pose2D]: ...
    def trace_array(self) -> npt.NDArray[np.float64]:
        """The trace as a float64 numpy array of shape (N, 3), oldest first; columns x_cm, y_cm, theta_rad."""
    def clear_trace(self) -> None: ...

class SimBatch:
    """Many independent worlds stepped in one call, split over a few threads.

    Each world is a copy of a SimWorld (configuration, map, pose, wheel state, attached sensors; not its trace) and ends every step bit for bit where that SimWorld would. Worlds with equal maps share one copy. Poses are in cm and rad."""

    NO_READING: ClassVar[int]
    def __init__(self, worlds: Iterable[SimWorld], threads: SupportsIndex | None = None) -> None:
        """Copy the worlds into a batch. threads: threads that step it, the caller included (default: one per core); RuntimeError when the system refuses one of them."""
    def __len__(self) -> int: ...
    @property
    def threads(self) -> int: ...
    @property
    def map_count(self) -> int:
        """Distinct maps among the worlds."""
    @property
    def analog_ports(self) -> tuple[int, ...]:
        """Analog ports with a sensor in some world, ascending: the columns of the readings."""
    def step(
        self, commands: npt.ArrayLike, dt_seconds: _Float
    ) -> tuple[npt.NDArray[np.float32], npt.NDArray[np.uint16]]:
        """Set the motor commands, tick every world by dt_seconds and read its sensors.

        commands: integer array of shape (len(batch), 4), signed percent for motor ports 0..3.
        Returns (poses, readings): float32 (len(batch), 3) with x cm, y cm, theta rad, and uint16 (len(batch), len(analog_ports)), NO_READING where a world has no sensor on that port. The interpreter lock is released while the worlds step."""
    @property
    def poses(self) -> npt.NDArray[np.float32]:
        """Current poses, float32 (len(batch), 3): x cm, y cm, theta rad."""
    @property
    def yaw_rates(self) -> npt.NDArray[np.float32]:
        """Body yaw rates of the last tick, float32 (len(batch),), rad/s."""
    @property
    def wall_contacts(self) -> npt.NDArray[np.bool_]:
        """Whether a wall stopped, pushed back or deflected each world in its last tick, bool (len(batch),)."""
    def set_poses(self, poses: npt.ArrayLike) -> None:
        """Teleport every world, as SimWorld.set_pose does: rows of x cm, y cm, theta rad."""
