"""libtrq simulation bindings — pure 2D kinematic sim with walls, line sensors, and distance sensors. See scenes/README.md for the map file format."""

from collections.abc import Iterable
from typing import ClassVar, SupportsFloat, SupportsIndex, overload

import numpy as np
import numpy.typing as npt

from kestrix.map import FtmapParseError as FtmapParseError
from kestrix.map import MapSegment as MapSegment
from kestrix.map import WorldMap as WorldMap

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

class Vec2:
    x: float
    y: float
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, x: _Float, y: _Float) -> None: ...

class SensorMount:
    name: str
    forward_cm: float
    strafe_cm: float
    analog_port: int
    clearance_cm: float
    def __init__(self) -> None: ...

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
    def __init__(self) -> None: ...

class DrivetrainKind:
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
    def __init__(self) -> None: ...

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
    def clear_trace(self) -> None: ...

class SimBatch:
    """Many independent worlds stepped in one call, split over a few threads.

    Each world is a copy of a SimWorld (configuration, map, pose, wheel state, attached sensors; not its trace) and ends every step bit for bit where that SimWorld would. Worlds with equal maps share one copy. Poses are in cm and rad."""

    NO_READING: ClassVar[int]
    def __init__(self, worlds: Iterable[SimWorld], threads: SupportsIndex | None = None) -> None:
        """Copy the worlds into a batch. threads: threads that step it, the caller included (default: one per core)."""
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
        """Set the motor commands, tick every world by dt_seconds and read its sensors."""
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

# A submodule at run time (kestrix.sim.mock); spelled as a class so that the stub stays one file.
class mock:
    """Helpers for driving the process-wide MockPlatform singleton. Only present when the library is built with DRIVER_BUNDLE=mock."""

    @staticmethod
    def configure(robot: RobotConfig, motors: SimMotorMap, map: WorldMap, start_pose: Pose2D) -> None:
        """Attach a fresh SimWorld to the MockPlatform singleton with the given config and scene. After this, HAL Motor::setSpeed writes drive the sim and OdometryBridge::readOdometry reports its pose."""
    @staticmethod
    def detach() -> None:
        """Detach the sim from MockPlatform. OdometryBridge goes back to reporting zero."""
    @staticmethod
    def has_sim() -> bool: ...
    @staticmethod
    def pose() -> Pose2D: ...
    @staticmethod
    def yaw_rate() -> float: ...
    @staticmethod
    def wall_contact() -> bool:
        """True when a wall stopped, pushed back or deflected the attached robot during its last tick; False without a world."""
    @staticmethod
    def tick(dt_seconds: _Float) -> None:
        """Manually advance the sim by dt seconds. Use this from pytest for fully deterministic runs."""
    @staticmethod
    def enable_auto_tick(enabled: bool) -> None:
        """When enabled, every call into the mock HAL that reads sim state (getAnalog, readOdometry, gyroZ) first advances the sim by the wall-clock delta since the last tick."""
    @staticmethod
    def set_auto_tick_max_step(max_dt_seconds: _Float) -> None:
        """Cap on how far a single auto-tick advances the sim (default 50 ms)."""
    @staticmethod
    def attach_line_sensor(analog_port: SupportsIndex, forward_cm: _Float, strafe_cm: _Float, name: str = "") -> None: ...
    @staticmethod
    def attach_distance_sensor(
        analog_port: SupportsIndex,
        forward_cm: _Float,
        strafe_cm: _Float,
        mount_angle_rad: _Float = 0.0,
        max_range_cm: _Float = 100.0,
        name: str = "",
    ) -> None: ...
    @staticmethod
    def set_motor_command(port: SupportsIndex, signed_percent: SupportsIndex) -> None:
        """Write a motor command through the MockPlatform HAL path — the same one the real Motor::setSpeed uses. This drives the attached SimWorld."""
    @staticmethod
    def motor_command(port: SupportsIndex) -> int:
        """The signed percentage last written to a motor port through the HAL path (0 for a port above 3 or one never written)."""
    @staticmethod
    def motor_commands() -> tuple[int, int, int, int]:
        """The signed percentages last written to motor ports 0 to 3 through the HAL path (0 for a port never written), as one tuple: one call per step for a recorder."""
    @staticmethod
    def read_odometry() -> tuple[float, float, float, float]:
        """Return the current odometry snapshot as (x_m, y_m, heading_rad, yaw_rate_rad_s), relative to the last reset / configure. Auto-ticks if enabled."""
    @staticmethod
    def reset_origin() -> None:
        """Capture the current ground-truth pose as the new odometry origin. After this, read_odometry() reports motion relative to the captured pose. Mirrors STM32 coprocessor reset behavior."""
    @staticmethod
    def read_analog(port: SupportsIndex) -> int:
        """Read an analog value through the mock HAL path. Auto-ticks if enabled and returns the sim sensor value when one is bound to `port`, otherwise the stock static analog value."""
