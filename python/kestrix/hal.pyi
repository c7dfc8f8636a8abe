"""Hardware abstraction layer of kestrix, built with the mock driver bundle."""

from typing import Any, Callable, ClassVar, Self, Sequence, SupportsFloat, SupportsIndex

from kestrix.kinematics import KinematicsMatrix

DRIVER_BUNDLE: str

class TurnAxisMode:
    """Axis whose rotation the IMU reports as turning.

    Members:

      WORLD_Z

      BODY_X

      BODY_Y

      BODY_Z"""

    WORLD_Z: ClassVar[TurnAxisMode]
    BODY_X: ClassVar[TurnAxisMode]
    BODY_Y: ClassVar[TurnAxisMode]
    BODY_Z: ClassVar[TurnAxisMode]
    __members__: ClassVar[dict[str, TurnAxisMode]]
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

class TurnAxisSetting:
    """The IMU's turn axis and its sign (+1 or -1)."""

    mode: TurnAxisMode
    sign: float
    def __init__(self, mode: TurnAxisMode = ..., sign: SupportsFloat = 1.0) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

class IMU:
    """An inertial measurement unit; subclass it to provide one from Python."""

    turn_axis_setting: TurnAxisSetting
    """Turn axis and sign, written by the odometry that owns the IMU."""
    def __init__(self) -> None: ...
    def wait_for_ready(self, timeout_ms: SupportsIndex) -> bool:
        """Block at most about timeout_ms; True once the IMU is ready."""
    def get_heading(self) -> float:
        """The IMU's own heading, radians."""

class OdometrySnapshot:
    """The coprocessor's odometry state, metres and radians."""

    x_m: float
    y_m: float
    heading_rad: float
    yaw_rate_rad_s: float
    def __init__(
        self, x_m: SupportsFloat = 0.0, y_m: SupportsFloat = 0.0, heading_rad: SupportsFloat = 0.0, yaw_rate_rad_s: SupportsFloat = 0.0
    ) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

class OdometryBridge:
    """Link to the odometry coprocessor; subclass it to provide one from Python."""

    def __init__(self) -> None: ...
    def read_odometry(self) -> OdometrySnapshot:
        """The latest coprocessor state."""
    def finish_reset(self) -> None:
        """Last step of an odometry reset."""
    def wait_for_reset_confirmation(self, timeout_ms: SupportsIndex) -> bool:
        """True once the coprocessor confirms the requested reset."""
    def send_kinematics_matrix(self, vx: Sequence[SupportsFloat], vy: Sequence[SupportsFloat], wz: Sequence[SupportsFloat]) -> None:
        """Send the three rows of the kinematics matrix."""
    def request_odometry_reset(self) -> None:
        """Ask the coprocessor to restart its odometry at the current pose."""

class MockIMU(IMU):
    """IMU of the mock driver bundle: always ready. Its heading comes from the platform current when it was constructed (see kestrix.sim.Platform.active)."""

    def __init__(self) -> None: ...

class MockOdometryBridge(OdometryBridge):
    """Odometry bridge of the mock driver bundle, served by the platform current when it was constructed, so a native thread reading it later keeps that platform (see kestrix.sim.Platform.active)."""

    def __init__(self) -> None: ...

    @property
    def kinematics_matrix(self) -> KinematicsMatrix:
        """The kinematics matrix last sent."""

class Motor:
    """A motor output of the mock driver bundle (ports 0 to 3); each write reaches the calling thread's current platform."""

    def __init__(self, port: SupportsIndex) -> None: ...
    @property
    def port(self) -> int: ...
    def set_speed(self, percent: SupportsIndex) -> None:
        """Drive at a signed percentage of full speed, clamped to [-100, 100]."""

def read_analog(port: SupportsIndex) -> int:
    """Raw 10-bit reading of an analog port (0 to 5) of the calling thread's current platform."""

def gyro_z() -> float:
    """Body yaw rate of the calling thread's current platform, rad/s."""

class _HalRecorder:
    """Native side of kestrix.replay.record: a bounded ring of fixed-size call records."""

    def __init__(self, capacity_events: SupportsIndex) -> None:
        """A ring of at least capacity_events records (a power of two)."""
    def start(self) -> None:
        """Tap every hal call from now on."""
    def stop(self) -> None:
        """Stop tapping; returns once no hal call is still writing."""
    def set_time(self, time_ns: SupportsIndex) -> None:
        """Stamp calls with time_ns (a simulated run's time) from now on; negative: the monotonic clock again."""
    def drain(self, max_events: SupportsIndex) -> bytes:
        """Up to max_events of the oldest records as bytes, 40 per record."""
    @property
    def dropped(self) -> int:
        """Calls dropped because the ring was full."""
    @property
    def taped(self) -> int:
        """Calls seen, dropped ones included."""
    @property
    def capacity(self) -> int:
        """Records the ring holds."""
    @property
    def memory_bytes(self) -> int:
        """Bytes the ring holds on to."""

class _ReplayTap:
    """Native side of kestrix.replay: answers hal inputs from records and checks outputs against them."""

    def __init__(self, events: bytes) -> None:
        """Records as bytes, 40 per record, in call order."""
    def start(self) -> None:
        """Serve every hal call from now on."""
    def stop(self) -> None:
        """Stop serving hal calls."""
    def attach_to_current_platform(self) -> None:
        """Serve the hal calls that reach the platform current on this thread (a kestrix.sim.Platform made current by its active() block), from any thread, until detach_from_platform()."""
    def detach_from_platform(self) -> None:
        """Stop serving the platform; returns once no hal call is still using this replay."""
    @property
    def cursor(self) -> int:
        """Records consumed so far."""
    @property
    def size(self) -> int:
        """Records in all."""
    def next_call(self) -> int:
        """The kind of the next record, or 0 at the end or after a divergence."""
    def take(self, call: SupportsIndex) -> bytes | None:
        """Consume the next record when it is of kind call, and return it; else None."""
    def divergence(self) -> tuple[int, bytes | None, bytes] | None:
        """None, or (index, recorded record or None, replayed record) of the first call that differed."""

_HAL_EVENT_SIZE: int

def _tap_input(call: SupportsIndex, port: SupportsIndex, arguments: bytes, live: Callable[..., Any]) -> bytes | None:
    """Show an input read outside the hal (a calibration set) to the replay of the current platform, else the running recording: the answer's 24 value bytes, served by a replay or given by live() (which returns them); None when neither runs, and then live() is not called."""

def _tap_output(call: SupportsIndex, port: SupportsIndex, payload: bytes) -> bool:
    """Show an output made outside the hal (an observation) to the replay of the current platform, else the running recording; False when a replay keeps it from the robot."""
