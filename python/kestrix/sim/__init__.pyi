"""
libtrq simulation bindings — pure 2D kinematic sim with walls, line sensors, and distance sensors. See scenes/README.md for the map file format.
"""
from __future__ import annotations
import collections.abc
import kestrix.map
from kestrix.map import FtmapParseError
from kestrix.map import MapSegment
from kestrix.map import WorldMap
import numpy
import numpy.typing
import types
import typing
from . import mock
__all__: list[str] = ['ANALOG_PORTS', 'Arena', 'ArenaBatch', 'DrivetrainKind', 'FtmapParseError', 'Imperfections', 'LockstepRows', 'MOTOR_PORTS', 'MapSegment', 'Platform', 'PlatformActivation', 'PlatformClaim', 'Pose2D', 'RobotConfig', 'STOCK_ANALOG_VALUE', 'SensorKind', 'SensorMount', 'SimBatch', 'SimMotorMap', 'SimWorld', 'Vec2', 'WorldMap', 'footprint_corners', 'mock', 'mount_positions', 'ray_lengths', 'wall_outlines']
class Pose2D:
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    @staticmethod
    def from_degrees(x: typing.SupportsFloat | typing.SupportsIndex, y: typing.SupportsFloat | typing.SupportsIndex, theta_deg: typing.SupportsFloat | typing.SupportsIndex) -> Pose2D:
        """
        Convenience constructor taking theta in degrees.
        """
    def __array__(self, dtype: typing.Any = None, copy: typing.Any = None) -> typing.Any:
        """
        The record as a float64 numpy array (for numpy.asarray).
        """
    def __copy__(self) -> Pose2D:
        ...
    def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> Pose2D:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    @typing.overload
    def __init__(self) -> None:
        ...
    @typing.overload
    def __init__(self, x: typing.SupportsFloat | typing.SupportsIndex, y: typing.SupportsFloat | typing.SupportsIndex, theta: typing.SupportsFloat | typing.SupportsIndex = 0.0) -> None:
        """
        Construct a pose. x,y in centimeters, theta in radians.
        """
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    @property
    def theta(self) -> float:
        ...
    @theta.setter
    def theta(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def theta_deg(self) -> float:
        ...
    @property
    def x(self) -> float:
        ...
    @x.setter
    def x(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def y(self) -> float:
        ...
    @y.setter
    def y(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class Vec2:
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    def __array__(self, dtype: typing.Any = None, copy: typing.Any = None) -> typing.Any:
        """
        The record as a float64 numpy array (for numpy.asarray).
        """
    def __copy__(self) -> Vec2:
        ...
    def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> Vec2:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    @typing.overload
    def __init__(self) -> None:
        ...
    @typing.overload
    def __init__(self, x: typing.SupportsFloat | typing.SupportsIndex, y: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    @property
    def x(self) -> float:
        ...
    @x.setter
    def x(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def y(self) -> float:
        ...
    @y.setter
    def y(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class SensorMount:
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    name: str
    def __copy__(self) -> SensorMount:
        ...
    def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> SensorMount:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, name: str = '', forward_cm: typing.SupportsFloat | typing.SupportsIndex = 0.0, strafe_cm: typing.SupportsFloat | typing.SupportsIndex = 0.0, analog_port: typing.SupportsInt | typing.SupportsIndex = 0, clearance_cm: typing.SupportsFloat | typing.SupportsIndex = 0.0) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    @property
    def analog_port(self) -> int:
        ...
    @analog_port.setter
    def analog_port(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def clearance_cm(self) -> float:
        ...
    @clearance_cm.setter
    def clearance_cm(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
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
class RobotConfig:
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    drive_type: str
    def __copy__(self) -> RobotConfig:
        ...
    def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> RobotConfig:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, width_cm: typing.SupportsFloat | typing.SupportsIndex = 18.0, length_cm: typing.SupportsFloat | typing.SupportsIndex = 18.0, rotation_center_forward_cm: typing.SupportsFloat | typing.SupportsIndex = 0.0, rotation_center_strafe_cm: typing.SupportsFloat | typing.SupportsIndex = 0.0, drive_type: str = 'differential', wheel_radius_m: typing.SupportsFloat | typing.SupportsIndex = 0.03, track_width_m: typing.SupportsFloat | typing.SupportsIndex = 0.15, wheelbase_m: typing.SupportsFloat | typing.SupportsIndex = 0.15, line_sensors: collections.abc.Sequence[SensorMount] = [], distance_sensors: collections.abc.Sequence[SensorMount] = []) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    @property
    def distance_sensors(self) -> list[SensorMount]:
        """
        A new list of copies on every read; assign a list to change it.
        """
    @distance_sensors.setter
    def distance_sensors(self, arg1: collections.abc.Sequence[SensorMount]) -> None:
        ...
    @property
    def length_cm(self) -> float:
        ...
    @length_cm.setter
    def length_cm(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def line_sensors(self) -> list[SensorMount]:
        """
        A new list of copies on every read; assign a list to change it.
        """
    @line_sensors.setter
    def line_sensors(self, arg1: collections.abc.Sequence[SensorMount]) -> None:
        ...
    @property
    def rotation_center_forward_cm(self) -> float:
        ...
    @rotation_center_forward_cm.setter
    def rotation_center_forward_cm(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def rotation_center_strafe_cm(self) -> float:
        ...
    @rotation_center_strafe_cm.setter
    def rotation_center_strafe_cm(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def track_width_m(self) -> float:
        ...
    @track_width_m.setter
    def track_width_m(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def wheel_radius_m(self) -> float:
        ...
    @wheel_radius_m.setter
    def wheel_radius_m(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def wheelbase_m(self) -> float:
        ...
    @wheelbase_m.setter
    def wheelbase_m(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def width_cm(self) -> float:
        ...
    @width_cm.setter
    def width_cm(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class DrivetrainKind:
    """
    Members:
    
      DIFFERENTIAL
    
      MECANUM
    """
    DIFFERENTIAL: typing.ClassVar[DrivetrainKind]
    MECANUM: typing.ClassVar[DrivetrainKind]
    __members__: typing.ClassVar[dict[str, DrivetrainKind]]
    @typing.overload
    def __eq__(self, other: DrivetrainKind) -> bool:
        ...
    @typing.overload
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> int:
        ...
    def __hash__(self) -> int:
        ...
    def __index__(self) -> int:
        ...
    def __init__(self, value: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __int__(self) -> int:
        ...
    @typing.overload
    def __ne__(self, other: DrivetrainKind) -> bool:
        ...
    @typing.overload
    def __ne__(self, other: typing.Any) -> bool:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, state: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __str__(self) -> str:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def value(self) -> int:
        ...
class SimMotorMap:
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    bl_inverted: bool
    br_inverted: bool
    fl_inverted: bool
    fr_inverted: bool
    kind: DrivetrainKind
    left_inverted: bool
    right_inverted: bool
    def __copy__(self) -> SimMotorMap:
        ...
    def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> SimMotorMap:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, kind: DrivetrainKind = ..., left_port: typing.SupportsInt | typing.SupportsIndex = 0, right_port: typing.SupportsInt | typing.SupportsIndex = 1, left_inverted: bool = False, right_inverted: bool = False, fl_port: typing.SupportsInt | typing.SupportsIndex = 0, fr_port: typing.SupportsInt | typing.SupportsIndex = 1, bl_port: typing.SupportsInt | typing.SupportsIndex = 2, br_port: typing.SupportsInt | typing.SupportsIndex = 3, fl_inverted: bool = False, fr_inverted: bool = False, bl_inverted: bool = False, br_inverted: bool = False, max_wheel_velocity_rad_s: typing.SupportsFloat | typing.SupportsIndex = 30.0, motor_time_constant_sec: typing.SupportsFloat | typing.SupportsIndex = 0.1, ticks_to_rad: typing.SupportsFloat | typing.SupportsIndex = 0.004363323, viscous_drag_coeff: typing.SupportsFloat | typing.SupportsIndex = 0.0, coulomb_friction_rad_s2: typing.SupportsFloat | typing.SupportsIndex = 0.0, bemf_noise_stddev: typing.SupportsFloat | typing.SupportsIndex = 0.0) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    @property
    def bemf_noise_stddev(self) -> float:
        ...
    @bemf_noise_stddev.setter
    def bemf_noise_stddev(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def bl_port(self) -> int:
        ...
    @bl_port.setter
    def bl_port(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def br_port(self) -> int:
        ...
    @br_port.setter
    def br_port(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def coulomb_friction_rad_s2(self) -> float:
        ...
    @coulomb_friction_rad_s2.setter
    def coulomb_friction_rad_s2(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def fl_port(self) -> int:
        ...
    @fl_port.setter
    def fl_port(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def fr_port(self) -> int:
        ...
    @fr_port.setter
    def fr_port(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def left_port(self) -> int:
        ...
    @left_port.setter
    def left_port(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def max_wheel_velocity_rad_s(self) -> float:
        ...
    @max_wheel_velocity_rad_s.setter
    def max_wheel_velocity_rad_s(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def motor_time_constant_sec(self) -> float:
        ...
    @motor_time_constant_sec.setter
    def motor_time_constant_sec(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def right_port(self) -> int:
        ...
    @right_port.setter
    def right_port(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def ticks_to_rad(self) -> float:
        ...
    @ticks_to_rad.setter
    def ticks_to_rad(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def viscous_drag_coeff(self) -> float:
        ...
    @viscous_drag_coeff.setter
    def viscous_drag_coeff(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class SensorKind:
    """
    Kinds of simulated sensor by their fixed numbers, as recordings store them.
    
    Members:
    
      LINE_SENSOR : Reads 0 over a painted line and 1023 beside it.
    
      DISTANCE_SENSOR : Reads the distance to the nearest wall along its ray as an infrared range sensor does.
    """
    DISTANCE_SENSOR: typing.ClassVar[SensorKind]
    LINE_SENSOR: typing.ClassVar[SensorKind]
    __members__: typing.ClassVar[dict[str, SensorKind]]
    @typing.overload
    def __eq__(self, other: SensorKind) -> bool:
        ...
    @typing.overload
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> int:
        ...
    def __hash__(self) -> int:
        ...
    def __index__(self) -> int:
        ...
    def __init__(self, value: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __int__(self) -> int:
        ...
    @typing.overload
    def __ne__(self, other: SensorKind) -> bool:
        ...
    @typing.overload
    def __ne__(self, other: typing.Any) -> bool:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, state: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __str__(self) -> str:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def value(self) -> int:
        ...
class Imperfections:
    """
    What makes a simulated robot behave like real hardware: motor mismatch, slip, odometry and IMU drift, sensor noise and faults. Every field at 0 (the default, Imperfections.ideal()) switches its effect off, and a robot with an ideal record steps bit for bit as one without. Keyword-only constructor; ValueError naming the field and value for a negative std dev, a fraction or probability outside [0, 1], a latency above 1000 ticks or a non-finite value.
    """
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    @staticmethod
    def harsh() -> Imperfections:
        """
        A worn robot on a worn table: low battery, loose wheels, cheap sensors.
        """
    @staticmethod
    def ideal() -> Imperfections:
        """
        Every effect off (the default).
        """
    @staticmethod
    def typical() -> Imperfections:
        """
        A well-built robot of school-competition class on a clean table.
        """
    def __copy__(self) -> Imperfections:
        ...
    def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> Imperfections:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, motor_gain_std: typing.SupportsFloat | typing.SupportsIndex = 0.0, dead_band_percent: typing.SupportsFloat | typing.SupportsIndex = 0.0, latency_ticks: typing.SupportsInt | typing.SupportsIndex = 0, battery_sag_per_min: typing.SupportsFloat | typing.SupportsIndex = 0.0, slip_std: typing.SupportsFloat | typing.SupportsIndex = 0.0, slip_per_accel_s2_m: typing.SupportsFloat | typing.SupportsIndex = 0.0, odometry_scale_std: typing.SupportsFloat | typing.SupportsIndex = 0.0, odometry_noise: typing.SupportsFloat | typing.SupportsIndex = 0.0, imu_bias_std_rad_s: typing.SupportsFloat | typing.SupportsIndex = 0.0, imu_random_walk_rad_sqrt_s: typing.SupportsFloat | typing.SupportsIndex = 0.0, imu_noise_rad: typing.SupportsFloat | typing.SupportsIndex = 0.0, line_gain_std: typing.SupportsFloat | typing.SupportsIndex = 0.0, line_offset_std: typing.SupportsFloat | typing.SupportsIndex = 0.0, line_ambient: typing.SupportsFloat | typing.SupportsIndex = 0.0, line_noise_std: typing.SupportsFloat | typing.SupportsIndex = 0.0, worn_tape: typing.SupportsFloat | typing.SupportsIndex = 0.0, distance_noise: typing.SupportsFloat | typing.SupportsIndex = 0.0, dropout_probability: typing.SupportsFloat | typing.SupportsIndex = 0.0, spurious_probability: typing.SupportsFloat | typing.SupportsIndex = 0.0, distance_latency_ticks: typing.SupportsInt | typing.SupportsIndex = 0) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    def as_dict(self) -> dict[str, float | int]:
        """
        The fields as a dict, in constructor order (for metadata and sweep tables).
        """
    def replace(self, **kwargs: float | int) -> Imperfections:
        """
        A copy with the given fields changed, validated as the constructor validates.
        """
    @property
    def battery_sag_per_min(self) -> float:
        """
        Fraction (1/min) of the top wheel speed lost per minute of run time; 0..1.
        """
    @property
    def dead_band_percent(self) -> float:
        """
        Commands (%) with |percent| at or below this leave the motor idle; 0..100.
        """
    @property
    def distance_latency_ticks(self) -> int:
        """
        Ticks by which a distance sample lags the robot's pose; 0..1000.
        """
    @property
    def distance_noise(self) -> float:
        """
        Std dev (1) of a measured distance as a fraction of that distance.
        """
    @property
    def dropout_probability(self) -> float:
        """
        Chance (1) that a distance sample reads 'no target'; 0..1.
        """
    @property
    def imu_bias_std_rad_s(self) -> float:
        """
        Std dev (rad/s) of the gyro's zero-rate bias, drawn once per robot.
        """
    @property
    def imu_noise_rad(self) -> float:
        """
        Std dev (rad) of the white noise on each IMU heading sample.
        """
    @property
    def imu_random_walk_rad_sqrt_s(self) -> float:
        """
        Random walk (rad/√s) of the IMU heading.
        """
    @property
    def is_ideal(self) -> bool:
        """
        True when every effect is off.
        """
    @property
    def latency_ticks(self) -> int:
        """
        Ticks a motor command waits before the wheels see it; 0..1000.
        """
    @property
    def line_ambient(self) -> float:
        """
        Ambient light (counts) added to every line reading; may be negative.
        """
    @property
    def line_gain_std(self) -> float:
        """
        Std dev (1) of each line sensor's gain around 1, drawn once per robot.
        """
    @property
    def line_noise_std(self) -> float:
        """
        Std dev (counts) of the read noise of each line sample.
        """
    @property
    def line_offset_std(self) -> float:
        """
        Std dev (counts) of each line sensor's offset, drawn once per robot.
        """
    @property
    def motor_gain_std(self) -> float:
        """
        Std dev (1) of each motor port's gain around 1, drawn once per robot.
        """
    @property
    def odometry_noise(self) -> float:
        """
        Std dev (1) of a tick's odometry error as a fraction of that tick's travel.
        """
    @property
    def odometry_scale_std(self) -> float:
        """
        Std dev (1) of each wheel's distance scale error, drawn once per robot.
        """
    @property
    def slip_per_accel_s2_m(self) -> float:
        """
        Extra slip fraction per m/s² of body acceleration (s²/m).
        """
    @property
    def slip_std(self) -> float:
        """
        Std dev (1) of the fraction of a tick's motion lost to slip; the odometry still counts it.
        """
    @property
    def spurious_probability(self) -> float:
        """
        Chance (1) that a distance sample reads a spurious shorter distance; 0..1.
        """
    @property
    def worn_tape(self) -> float:
        """
        Most (1) that a worn patch of painted line brightens towards the floor; 0..1.
        """
class SimWorld:
    def __init__(self) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def attach_distance_sensor(self, analog_port: typing.SupportsInt | typing.SupportsIndex, forward_cm: typing.SupportsFloat | typing.SupportsIndex, strafe_cm: typing.SupportsFloat | typing.SupportsIndex, mount_angle_rad: typing.SupportsFloat | typing.SupportsIndex = 0.0, max_range_cm: typing.SupportsFloat | typing.SupportsIndex = 100.0, name: str = '') -> None:
        ...
    def attach_line_sensor(self, analog_port: typing.SupportsInt | typing.SupportsIndex, forward_cm: typing.SupportsFloat | typing.SupportsIndex, strafe_cm: typing.SupportsFloat | typing.SupportsIndex, name: str = '') -> None:
        ...
    def clear_trace(self) -> None:
        ...
    def configure(self, robot: RobotConfig, motors: SimMotorMap) -> None:
        ...
    def detach_sensor(self, analog_port: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def is_sensor_on_black_line(self, mount: SensorMount) -> bool:
        ...
    def read_analog(self, analog_port: typing.SupportsInt | typing.SupportsIndex) -> int | None:
        ...
    def sensor_world_position(self, mount: SensorMount) -> Vec2:
        ...
    def set_imperfections(self, imperfections: Imperfections, seed: typing.SupportsInt | typing.SupportsIndex = 0, robot_index: typing.SupportsInt | typing.SupportsIndex = 0) -> None:
        """
        Make the robot imperfect from now on, every random draw seeded by (seed, robot_index) and the effect: the same seed gives the same bits on any machine. Starts the record's time, odometry error and latency afresh; an ideal record switches every effect off. ValueError for an invalid record, nothing changed.
        """
    def set_map(self, map: kestrix.map.WorldMap) -> None:
        ...
    def set_motor_command(self, port: typing.SupportsInt | typing.SupportsIndex, signed_percent: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def set_pose(self, pose: Pose2D) -> None:
        ...
    def tick(self, dt_seconds: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    def trace_array(self) -> numpy.typing.NDArray[numpy.float64]:
        """
        The trace as a float64 numpy array of shape (N, 3), oldest first; columns x_cm, y_cm, theta_rad.
        """
    @property
    def gyro_yaw_rate(self) -> float:
        """
        What the gyro measures, rad/s: the true yaw rate plus the gyro's bias.
        """
    @property
    def imperfection_seed(self) -> int:
        """
        The seed of the record in effect (0 when ideal).
        """
    @property
    def imperfections(self) -> Imperfections:
        """
        The record in effect (Imperfections.ideal() when none was applied).
        """
    @property
    def map(self) -> kestrix.map.WorldMap:
        ...
    @property
    def odometry_pose(self) -> Pose2D:
        """
        What the coprocessor's odometry measures (cm, cm, rad; table frame, heading from the IMU): the true pose while drive and odometry are ideal.
        """
    @property
    def pose(self) -> Pose2D:
        ...
    @property
    def robot_index(self) -> int:
        """
        The robot index of the record in effect (0 when ideal).
        """
    @property
    def trace(self) -> list[Pose2D]:
        ...
    @property
    def wall_contact(self) -> bool:
        """
        True when a wall stopped, pushed back or deflected the robot during the last tick with dt > 0 (turning in place never counts); False before the first tick and after set_pose.
        """
    @property
    def wheel_omega_left(self) -> float:
        ...
    @property
    def wheel_omega_right(self) -> float:
        ...
    @property
    def yaw_rate_rad_s(self) -> float:
        ...
class SimBatch:
    """
    Many independent worlds stepped in one call, split over a few threads.
    
    Each world is a copy of a SimWorld (configuration, map, pose, wheel state, attached sensors; not its trace) and ends every step bit for bit where that SimWorld would. Worlds with equal maps share one copy. Poses are in cm and rad.
    """
    NO_READING: typing.ClassVar[int] = 65535
    def __init__(self, worlds: collections.abc.Iterable[SimWorld], threads: typing.SupportsInt | typing.SupportsIndex | None = None) -> None:
        """
        Copy the worlds into a batch. threads: threads that step it, the caller included (default: one per core); RuntimeError when the system refuses one of them.
        """
    def __len__(self) -> int:
        ...
    def set_imperfections(self, imperfections: Imperfections | collections.abc.Mapping[str, numpy.typing.ArrayLike], seed: typing.SupportsInt | typing.SupportsIndex = 0, base: Imperfections = ...) -> None:
        """
        Give every world its imperfections, world i seeded by (seed, i) so that it steps as a SimWorld given set_imperfections(record_i, seed, i).
        
        imperfections: one Imperfections for every world, or a dict of field name to an array of shape (len(batch),) (or one number for all): world i gets `base` with those fields set to their i-th values (domain randomization in one call). ValueError naming the world, the field and the value for an invalid record; nothing changed.
        """
    def set_poses(self, poses: numpy.typing.ArrayLike) -> None:
        """
        Teleport every world, as SimWorld.set_pose does: rows of x cm, y cm, theta rad.
        """
    def step(self, commands: numpy.typing.ArrayLike, dt_seconds: typing.SupportsFloat | typing.SupportsIndex) -> tuple[numpy.typing.NDArray[numpy.float32], numpy.typing.NDArray[numpy.uint16]]:
        """
        Set the motor commands, tick every world by dt_seconds and read its sensors.
        
        commands: integer array of shape (len(batch), 4), signed percent for motor ports 0..3.
        Returns (poses, readings): float32 (len(batch), 3) with x cm, y cm, theta rad, and uint16 (len(batch), len(analog_ports)), NO_READING where a world has no sensor on that port. The interpreter lock is released while the worlds step.
        """
    @property
    def analog_ports(self) -> tuple[int, ...]:
        """
        Analog ports with a sensor in some world, ascending: the columns of the readings.
        """
    @property
    def imperfections(self) -> list[Imperfections]:
        """
        The record of each world, a list (ideal where none was given).
        """
    @property
    def map_count(self) -> int:
        """
        Distinct maps among the worlds.
        """
    @property
    def odometry_poses(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        What each world's odometry measures, float32 (len(batch), 3): x cm, y cm, theta rad in the table frame; the true pose where ideal.
        """
    @property
    def poses(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Current poses, float32 (len(batch), 3): x cm, y cm, theta rad.
        """
    @property
    def threads(self) -> int:
        ...
    @property
    def wall_contacts(self) -> numpy.typing.NDArray[numpy.bool]:
        """
        Whether a wall stopped, pushed back or deflected each world in its last tick, bool (len(batch),).
        """
    @property
    def yaw_rates(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Body yaw rates of the last tick, float32 (len(batch),), rad/s.
        """
class Arena:
    """
    One table and several robots on it, advanced together by explicit ticks.
    
    A tick moves the robots one after the other in the order they were added: wheels and kinematics as in SimWorld, then the footprint sweeps through the walls and the other robots' footprint rectangles, which stop it and let it slide along them as a wall does; nothing is pushed. Range sensors see walls and the other robots; line sensors see the table only. A robot is given by its index or its name. Lengths in cm, angles in rad. An arena with one robot steps bit for bit as SimWorld does.
    """
    def __init__(self, map: kestrix.map.WorldMap) -> None:
        """
        An arena on a copy of the map, with no robots yet.
        """
    def __len__(self) -> int:
        ...
    def __repr__(self) -> str:
        ...
    def add_robot(self, name: str, robot: RobotConfig, motors: SimMotorMap, start_pose: Pose2D, *, allow_overlap: bool = False) -> int:
        """
        Add a robot with its wheels at rest and return its index.
        
        ValueError for an empty or taken name, a non-finite pose, or a footprint overlapping a wall or another robot (named in the message) unless allow_overlap.
        """
    def attach_distance_sensor(self, robot: typing.SupportsIndex | str, analog_port: typing.SupportsInt | typing.SupportsIndex, forward_cm: typing.SupportsFloat | typing.SupportsIndex, strafe_cm: typing.SupportsFloat | typing.SupportsIndex, mount_angle_rad: typing.SupportsFloat | typing.SupportsIndex = 0.0, max_range_cm: typing.SupportsFloat | typing.SupportsIndex = 100.0, name: str = '') -> None:
        """
        Attach a range sensor to the robot, as SimWorld.attach_distance_sensor; it sees walls and other robots.
        """
    def attach_line_sensor(self, robot: typing.SupportsIndex | str, analog_port: typing.SupportsInt | typing.SupportsIndex, forward_cm: typing.SupportsFloat | typing.SupportsIndex, strafe_cm: typing.SupportsFloat | typing.SupportsIndex, name: str = '') -> None:
        """
        Attach a line sensor to the robot, as SimWorld.attach_line_sensor.
        """
    def detach_sensor(self, robot: typing.SupportsIndex | str, analog_port: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Remove the robot's sensor on the port, if any.
        """
    def imperfections(self, robot: typing.SupportsIndex | str) -> Imperfections:
        """
        The robot's imperfections (Imperfections.ideal() when none were set).
        """
    def index(self, robot: typing.SupportsIndex | str) -> int:
        """
        The index of a robot given by index or name.
        """
    def motor_map(self, robot: typing.SupportsIndex | str) -> SimMotorMap:
        """
        A copy of the robot's motor map.
        """
    def odometry_pose(self, robot: typing.SupportsIndex | str) -> Pose2D:
        """
        What the robot's odometry measures (cm, rad, table frame): its pose while it is ideal.
        """
    def platform(self, robot: typing.SupportsIndex | str) -> Platform:
        """
        The platform of a robot (index or name): a kestrix.sim.Platform named after it that serves its motors, analog ports (range sensors see the other robots), odometry (from where the robot stood when its platform was first asked for), yaw rate and wall contact, so a robot program runs on it inside `with platform.active():`. The same object on every call while the arena lives. Time is the arena's: the platform's tick, auto-tick, configure and detach raise RuntimeError, and its tapes sample after every arena tick. Once the arena is gone the platform raises RuntimeError.
        """
    def pose(self, robot: typing.SupportsIndex | str) -> Pose2D:
        """
        The robot's pose (cm, rad).
        """
    def poses(self) -> numpy.typing.NDArray[numpy.float64]:
        """
        Every robot's pose as a float64 numpy array of shape (len(arena), 3): x_cm, y_cm, theta_rad.
        """
    def read_analog(self, robot: typing.SupportsIndex | str, analog_port: typing.SupportsInt | typing.SupportsIndex) -> int | None:
        """
        Reading of the robot's sensor on the port (0..1023), None when none is attached.
        """
    def robot_config(self, robot: typing.SupportsIndex | str) -> RobotConfig:
        """
        A copy of the robot's configuration.
        """
    def robot_contact(self, robot: typing.SupportsIndex | str) -> str | None:
        """
        Name of the robot this one ran into, or that ran into it, in the last tick (the lowest-numbered when several); None without such a contact.
        """
    def set_imperfections(self, robot: typing.SupportsIndex | str, imperfections: Imperfections, seed: typing.SupportsInt | typing.SupportsIndex = 0) -> None:
        """
        Make the robot imperfect, its draws seeded by (seed, its index), as SimWorld.set_imperfections; the worn tape of a seed is the same for every robot of the table. ValueError for an invalid record, nothing changed.
        """
    def set_motor_command(self, robot: typing.SupportsIndex | str, port: typing.SupportsInt | typing.SupportsIndex, signed_percent: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Command a motor port of the robot, signed percent clamped to ±100, as SimWorld.set_motor_command. The robot's platform reads it back (motor_command, motor_commands, its I/O tape), as if its program had written it.
        """
    def set_pose(self, robot: typing.SupportsIndex | str, pose: Pose2D, *, allow_overlap: bool = False) -> None:
        """
        Teleport the robot and clear its contact flags; checked as add_robot checks a start pose.
        """
    def tick(self, dt_seconds: typing.SupportsFloat | typing.SupportsIndex) -> None:
        """
        Move every robot by dt_seconds; dt <= 0 does nothing, NaN or infinity is a ValueError. The tapes of the robots' platforms sample after it.
        """
    def wall_contact(self, robot: typing.SupportsIndex | str) -> bool:
        """
        Whether a wall stopped, pushed back or deflected the robot in the last tick, as SimWorld.wall_contact.
        """
    def yaw_rate_rad_s(self, robot: typing.SupportsIndex | str) -> float:
        """
        The robot's body yaw rate in the last tick, rad/s.
        """
    @property
    def map(self) -> kestrix.map.WorldMap:
        """
        A copy of the arena's map.
        """
    @property
    def robot_names(self) -> tuple[str, ...]:
        """
        The robots' names, in index order.
        """
class ArenaBatch:
    """
    Many arenas with the same number of robots (matches) stepped in one call, split over a few threads.
    
    Each arena is a copy of an Arena and ends every step bit for bit where that Arena would. Arrays are indexed [arena, robot, ...]; poses in cm and rad.
    """
    NO_READING: typing.ClassVar[int] = 65535
    def __init__(self, arenas: collections.abc.Iterable[Arena], threads: typing.SupportsInt | typing.SupportsIndex | None = None) -> None:
        """
        Copy the arenas into a batch. threads: threads that step it, the caller included (default: one per core).
        """
    def __len__(self) -> int:
        ...
    def set_imperfections(self, imperfections: Imperfections | collections.abc.Mapping[str, numpy.typing.ArrayLike], seed: numpy.typing.ArrayLike = 0, base: Imperfections = ...) -> None:
        """
        Give every robot of every arena its imperfections (domain randomization in one call).
        
        imperfections: one Imperfections for every robot, or a dict of field name to an array of shape (len(batch), robots_per_arena) (or one number for all): robot r of arena a gets `base` with those fields set to their [a, r] values.
        seed: one integer, arena a then seeded by seed + a, or an integer array of shape (len(batch),), one seed per arena. Robot r of arena a draws from (its arena's seed, r), so arena a steps bit for bit as an Arena given set_imperfections(r, record, seed=its arena's seed) for each robot.
        ValueError naming the arena, the robot, the field and the value for an invalid record; nothing changed.
        """
    def step(self, commands: numpy.typing.ArrayLike, dt_seconds: typing.SupportsFloat | typing.SupportsIndex) -> tuple[numpy.typing.NDArray[numpy.float32], numpy.typing.NDArray[numpy.uint16], numpy.typing.NDArray[numpy.bool], numpy.typing.NDArray[numpy.int32]]:
        """
        Set the motor commands, tick every arena by dt_seconds and read every sensor.
        
        commands: integer array of shape (len(batch), robots_per_arena, 4), signed percent for motor ports 0..3.
        Returns (poses, readings, wall_contacts, robot_contacts): float32 (arenas, robots, 3) with x cm, y cm, theta rad; uint16 (arenas, robots, len(analog_ports)), NO_READING where a robot has no sensor on that port; bool (arenas, robots); int32 (arenas, robots), the index of the robot run into or -1. The interpreter lock is released while the arenas step.
        """
    @property
    def analog_ports(self) -> tuple[int, ...]:
        """
        Analog ports with a sensor on some robot, ascending: the last axis of the readings.
        """
    @property
    def imperfections(self) -> list[list[Imperfections]]:
        """
        The record of every robot, a list per arena of a list per robot (ideal where none was given).
        """
    @property
    def odometry_poses(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        What every robot's odometry measures, float32 (arenas, robots, 3): x cm, y cm, theta rad in the table frame; the true pose where ideal.
        """
    @property
    def poses(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Current poses, float32 (arenas, robots, 3): x cm, y cm, theta rad.
        """
    @property
    def robots_per_arena(self) -> int:
        ...
    @property
    def threads(self) -> int:
        ...
class Platform:
    """
    Stand-in robot hardware with the whole surface of kestrix.sim.mock, as an object. The hal reaches it inside `with platform.active():`.
    """
    @staticmethod
    def current() -> Platform:
        """
        The platform the calling thread's hal calls reach now: the innermost active() block's, else the process-wide one.
        """
    @staticmethod
    def default() -> Platform:
        """
        The process-wide platform, the one kestrix.sim.mock drives and the hal reaches by default.
        """
    def __init__(self, name: str = 'platform') -> None:
        """
        A platform of its own, with no world attached; `name` appears in errors.
        """
    def __repr__(self) -> str:
        ...
    def active(self) -> PlatformActivation:
        """
        A with block during which the hal calls of this thread (Motor.set_speed, read_analog, gyro_z) reach this platform, and MockIMU / MockOdometryBridge built inside keep it for good. Blocks nest and restore the outer platform on exit, exceptions included. Per thread: a new thread starts on the process-wide platform, and asyncio tasks sharing a thread must not await inside a block.
        """
    def attach_distance_sensor(self, analog_port: typing.SupportsInt | typing.SupportsIndex, forward_cm: typing.SupportsFloat | typing.SupportsIndex, strafe_cm: typing.SupportsFloat | typing.SupportsIndex, mount_angle_rad: typing.SupportsFloat | typing.SupportsIndex = 0.0, max_range_cm: typing.SupportsFloat | typing.SupportsIndex = 100.0, name: str = '') -> None:
        ...
    def attach_line_sensor(self, analog_port: typing.SupportsInt | typing.SupportsIndex, forward_cm: typing.SupportsFloat | typing.SupportsIndex, strafe_cm: typing.SupportsFloat | typing.SupportsIndex, name: str = '') -> None:
        ...
    def claim(self, holder: str) -> PlatformClaim:
        """
        Bind one robot program to this platform: RuntimeError naming the holder while another claim is held.
        """
    def configure(self, robot: RobotConfig, motors: SimMotorMap, map: kestrix.map.WorldMap, start_pose: Pose2D) -> None:
        """
        Attach a fresh SimWorld to this platform with the given config and scene. After this, hal writes made while the platform is current drive the sim, and the odometry reports its pose.
        """
    def detach(self) -> None:
        """
        Detach the sim from this platform. Its odometry goes back to reporting zero.
        """
    def enable_auto_tick(self, enabled: bool) -> None:
        """
        When enabled, every call into the mock HAL that reads sim state (getAnalog, readOdometry, gyroZ) first advances the sim by the wall-clock delta since the last tick.
        """
    def has_sim(self) -> bool:
        ...
    def imperfection_seed(self) -> int:
        """
        The seed set_imperfections applied last (0 before).
        """
    def imperfections(self) -> Imperfections:
        """
        The record set_imperfections applied last (Imperfections.ideal() before).
        """
    def io_tape(self) -> mock.IoTape:
        """
        Start a kestrix.sim.mock.IoTape on this platform.
        """
    def motor_command(self, port: typing.SupportsInt | typing.SupportsIndex) -> int:
        """
        The signed percentage last written to a motor port through the HAL path (0 for a port above 3 or one never written).
        """
    def motor_commands(self) -> tuple[int, int, int, int]:
        """
        The signed percentages last written to motor ports 0 to 3 through the HAL path (0 for a port never written), as one tuple: one call per step for a recorder.
        """
    def odometry_pose(self) -> Pose2D:
        """
        What the attached robot's odometry measures, in the table frame (cm, cm, rad): pose() while the robot is ideal.
        """
    def pose(self) -> Pose2D:
        ...
    def read_analog(self, port: typing.SupportsInt | typing.SupportsIndex) -> int:
        """
        Read an analog value through the mock HAL path. Auto-ticks if enabled and returns the sim sensor value when one is bound to `port`, otherwise the stock static analog value.
        """
    def read_analogs(self) -> tuple[int, int, int, int, int, int]:
        """
        The values read_analog gives for ports 0 to 5, as one tuple read from one state of the world (auto-ticks at most once): one call per step for a recorder.
        """
    def read_odometry(self) -> tuple[float, float, float, float]:
        """
        Return the current odometry snapshot as (x_m, y_m, heading_rad, yaw_rate_rad_s), relative to the last reset / configure. Auto-ticks if enabled.
        """
    def reset_origin(self) -> None:
        """
        Capture the current ground-truth pose as the new odometry origin. After this, read_odometry() reports motion relative to the captured pose. Mirrors STM32 coprocessor reset behavior.
        """
    def set_auto_tick_max_step(self, max_dt_seconds: typing.SupportsFloat | typing.SupportsIndex) -> None:
        """
        Cap on how far a single auto-tick advances the sim (default 50 ms).
        """
    def set_imperfections(self, imperfections: Imperfections, seed: typing.SupportsInt | typing.SupportsIndex = 0, robot_index: typing.SupportsInt | typing.SupportsIndex = 0) -> None:
        """
        Make the robot of this platform imperfect, its draws seeded by (seed, robot_index): applies to the world attached now and to every world configure attaches later. read_odometry and the hal's gyro then report what the imperfect odometry and gyro measure; pose() stays the truth. ValueError for an invalid record, nothing changed. On an arena robot's platform the record goes to that robot of the arena, seeded by (seed, its index in the arena).
        """
    def set_motor_command(self, port: typing.SupportsInt | typing.SupportsIndex, signed_percent: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Write a motor command through the MockPlatform HAL path — the same one the real Motor::setSpeed uses. This drives the attached SimWorld.
        """
    def tick(self, dt_seconds: typing.SupportsFloat | typing.SupportsIndex) -> None:
        """
        Manually advance the sim by dt seconds. Use this from pytest for fully deterministic runs.
        """
    def wall_contact(self) -> bool:
        """
        True when a wall stopped, pushed back or deflected the attached robot during its last tick; False without a world.
        """
    def yaw_rate(self) -> float:
        ...
    @property
    def claimed_by(self) -> str | None:
        """
        The holder of the current claim, or None.
        """
    @property
    def name(self) -> str:
        ...
class PlatformActivation:
    """
    A with block that makes a platform current on this thread (Platform.active()); entering gives the platform.
    """
    def __enter__(self) -> Platform:
        ...
    def __exit__(self, exc_type: type[BaseException] | None, exc_value: BaseException | None, traceback: types.TracebackType | None) -> bool:
        ...
    def __init__(self, platform: Platform) -> None:
        """
        The same as platform.active().
        """
class PlatformClaim:
    """
    One program's claim on a platform (Platform.claim()); released by release(), at the end of a with block, or when the object goes.
    """
    def __enter__(self) -> PlatformClaim:
        ...
    def __exit__(self, exc_type: type[BaseException] | None, exc_value: BaseException | None, traceback: types.TracebackType | None) -> bool:
        ...
    def __init__(self, platform: Platform, holder: str) -> None:
        """
        The same as platform.claim(holder).
        """
    def release(self) -> None:
        """
        End the claim; later calls do nothing.
        """
    @property
    def held(self) -> bool:
        """
        False once released.
        """
    @property
    def holder(self) -> str:
        """
        Who holds the claim.
        """
class LockstepRows:
    """
    The rows of a lockstep run, written natively: record(row) puts the platform's true pose, odometry pose and wall contact and the localization's estimate into row `row` of the arrays given here, in one call.
    """
    def __init__(self, true_pose: numpy.ndarray, odometry_pose: numpy.ndarray, estimate: numpy.ndarray, wall_contact: numpy.ndarray, estimate_source: collections.abc.Callable[[], typing.Any] | None = None, platform: Platform | None = None) -> None:
        """
        Writes into true_pose and odometry_pose (float64, (rows, 3): x cm, y cm, theta rad, table frame), estimate (float64, (rows, 3): what estimate_source() returns, x m, y m, heading rad; NaN when estimate_source is None) and wall_contact (bool, (rows,)). The arrays must be writeable and C-ordered with equal row counts (TypeError or ValueError naming the array otherwise); they stay alive while this object does. `platform` is a kestrix.sim.Platform, or the process-wide platform when None.
        """
    def record(self, row: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Writes one row: the platform's state (read under one lock), then estimate_source() (called without the platform's lock). IndexError for a row outside the arrays; whatever estimate_source raises passes through, the row unwritten.
        """
    @property
    def filled(self) -> int:
        """
        One past the highest row record() has written (0 before the first): a run that stopped early holds its rows below this.
        """
    @property
    def rows(self) -> int:
        """
        Rows of the arrays.
        """
def footprint_corners(poses: numpy.typing.ArrayLike, robot: RobotConfig, *, in_double: bool = False) -> numpy.typing.NDArray[numpy.float64]:
    """
    Corners of the robot's footprint at each pose, as the simulator places it.
    
    poses: array (..., 3) of x_cm, y_cm, theta_rad. Returns float64 (..., 4, 2) in cm: front-left, back-left, back-right, front-right (counter-clockwise). Only the robot's size and rotation-centre offsets are used. By default the corners are rounded as the simulator steps (single precision); in_double=True evaluates the same formula in double precision (the poses unrounded), for distances between footprints finer than that rounding.
    """
def mount_positions(poses: numpy.typing.ArrayLike, robot: RobotConfig, forward_cm: typing.SupportsFloat | typing.SupportsIndex, strafe_cm: typing.SupportsFloat | typing.SupportsIndex) -> numpy.typing.NDArray[numpy.float64]:
    """
    Map points (..., 2) in cm of a sensor mounted forward_cm / strafe_cm on the robot, at each pose (..., 3) of x_cm, y_cm, theta_rad: where the simulator reads a line or starts a distance ray.
    """
def ray_lengths(map: kestrix.map.WorldMap, origins: numpy.typing.ArrayLike, headings: numpy.typing.ArrayLike, max_range_cm: typing.SupportsFloat | typing.SupportsIndex) -> numpy.typing.NDArray[numpy.float64]:
    """
    Distance (cm) from each origin (..., 2) along its heading (...) in rad to the nearest wall of the map, at most max_range_cm: the distance sensor's ray, float64 of the headings' shape.
    """
def wall_outlines(map: kestrix.map.WorldMap) -> numpy.typing.NDArray[numpy.float64]:
    """
    The thin walls the simulator collides with and casts rays against, float64 (W, 4) of x1, y1, x2, y2 in cm: thin walls as they are, thick walls as their four outline edges, then the table border when the table has a size.
    """
ANALOG_PORTS: int = 6
MOTOR_PORTS: int = 4
STOCK_ANALOG_VALUE: int = 512
