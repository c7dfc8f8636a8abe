"""
Hardware abstraction layer of kestrix, built with the mock driver bundle.
"""
from __future__ import annotations
import collections.abc
import kestrix.kinematics
import typing
import typing_extensions
__all__: list[str] = ['DRIVER_BUNDLE', 'IMU', 'MockIMU', 'MockOdometryBridge', 'Motor', 'OdometryBridge', 'OdometrySnapshot', 'TurnAxisMode', 'TurnAxisSetting', 'gyro_z', 'read_analog']
class TurnAxisMode:
    """
    Axis whose rotation the IMU reports as turning.
    
    Members:
    
      WORLD_Z
    
      BODY_X
    
      BODY_Y
    
      BODY_Z
    """
    BODY_X: typing.ClassVar[TurnAxisMode]
    BODY_Y: typing.ClassVar[TurnAxisMode]
    BODY_Z: typing.ClassVar[TurnAxisMode]
    WORLD_Z: typing.ClassVar[TurnAxisMode]
    __members__: typing.ClassVar[dict[str, TurnAxisMode]]
    @typing.overload
    def __eq__(self, other: TurnAxisMode) -> bool:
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
    def __ne__(self, other: TurnAxisMode) -> bool:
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
class TurnAxisSetting:
    """
    The IMU's turn axis and its sign (+1 or -1).
    """
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    mode: TurnAxisMode
    def __copy__(self) -> TurnAxisSetting:
        ...
    def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> TurnAxisSetting:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, mode: TurnAxisMode = TurnAxisMode.WORLD_Z, sign: typing.SupportsFloat | typing.SupportsIndex = 1.0) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    @property
    def sign(self) -> float:
        ...
    @sign.setter
    def sign(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class IMU:
    """
    An inertial measurement unit; subclass it to provide one from Python.
    """
    def __init__(self) -> None:
        ...
    def get_heading(self) -> float:
        """
        The IMU's own heading, radians.
        """
    def wait_for_ready(self, timeout_ms: typing.SupportsInt | typing.SupportsIndex) -> bool:
        """
        Block at most about timeout_ms; True once the IMU is ready.
        """
    @property
    def turn_axis_setting(self) -> TurnAxisSetting:
        """
        Turn axis and sign, written by the odometry that owns the IMU.
        """
    @turn_axis_setting.setter
    def turn_axis_setting(self, arg0: TurnAxisSetting) -> None:
        ...
class OdometrySnapshot:
    """
    The coprocessor's odometry state, metres and radians.
    """
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    def __copy__(self) -> OdometrySnapshot:
        ...
    def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> OdometrySnapshot:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, x_m: typing.SupportsFloat | typing.SupportsIndex = 0.0, y_m: typing.SupportsFloat | typing.SupportsIndex = 0.0, heading_rad: typing.SupportsFloat | typing.SupportsIndex = 0.0, yaw_rate_rad_s: typing.SupportsFloat | typing.SupportsIndex = 0.0) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    @property
    def heading_rad(self) -> float:
        ...
    @heading_rad.setter
    def heading_rad(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def x_m(self) -> float:
        ...
    @x_m.setter
    def x_m(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def y_m(self) -> float:
        ...
    @y_m.setter
    def y_m(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def yaw_rate_rad_s(self) -> float:
        ...
    @yaw_rate_rad_s.setter
    def yaw_rate_rad_s(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class OdometryBridge:
    """
    Link to the odometry coprocessor; subclass it to provide one from Python.
    """
    def __init__(self) -> None:
        ...
    def finish_reset(self) -> None:
        """
        Last step of an odometry reset.
        """
    def read_odometry(self) -> OdometrySnapshot:
        """
        The latest coprocessor state.
        """
    def request_odometry_reset(self) -> None:
        """
        Ask the coprocessor to restart its odometry at the current pose.
        """
    def send_kinematics_matrix(self, vx: typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(4)"], vy: typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(4)"], wz: typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(4)"]) -> None:
        """
        Send the three rows of the kinematics matrix.
        """
    def wait_for_reset_confirmation(self, timeout_ms: typing.SupportsInt | typing.SupportsIndex) -> bool:
        """
        True once the coprocessor confirms the requested reset.
        """
class MockIMU(IMU):
    """
    IMU of the mock driver bundle: always ready. Its heading comes from the platform current when it was constructed (see kestrix.sim.Platform.active).
    """
    def __init__(self) -> None:
        ...
class MockOdometryBridge(OdometryBridge):
    """
    Odometry bridge of the mock driver bundle, served by the platform current when it was constructed, so a native thread reading it later keeps that platform (see kestrix.sim.Platform.active).
    """
    def __init__(self) -> None:
        ...
    @property
    def kinematics_matrix(self) -> kestrix.kinematics.KinematicsMatrix:
        """
        The kinematics matrix last sent.
        """
class Motor:
    """
    A motor output of the mock driver bundle (ports 0 to 3); each write reaches the calling thread's current platform.
    """
    def __init__(self, port: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def set_speed(self, percent: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Drive at a signed percentage of full speed, clamped to [-100, 100].
        """
    @property
    def port(self) -> int:
        ...
class _HalRecorder:
    """
    Native side of kestrix.replay.record: a bounded ring of fixed-size call records.
    """
    @typing.overload
    def __init__(self, capacity_events: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        A ring of at least capacity_events records (a power of two).
        """
    @typing.overload
    def __init__(self, capacity_events: typing.SupportsInt | typing.SupportsIndex, same_clock_as: _HalRecorder) -> None:
        """
        A ring of at least capacity_events records whose monotonic clock starts when same_clock_as's did.
        """
    def attach_to_current_platform(self) -> None:
        """
        Tap the hal calls that reach the platform current on this thread (a kestrix.sim.Platform made current by its active() block), from any thread, until detach_from_platform().
        """
    def detach_from_platform(self) -> None:
        """
        Stop tapping the platform; returns once no hal call is still writing.
        """
    def drain(self, max_events: typing.SupportsInt | typing.SupportsIndex) -> bytes:
        """
        Up to max_events of the oldest records as bytes, 40 per record.
        """
    def set_time(self, time_ns: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Stamp calls with time_ns (a simulated run's time) from now on; negative: the monotonic clock again.
        """
    def start(self) -> None:
        """
        Tap every hal call from now on.
        """
    def stop(self) -> None:
        """
        Stop tapping; returns once no hal call is still writing.
        """
    @property
    def capacity(self) -> int:
        """
        Records the ring holds.
        """
    @property
    def dropped(self) -> int:
        """
        Calls dropped because the ring was full.
        """
    @property
    def memory_bytes(self) -> int:
        """
        Bytes the ring holds on to.
        """
    @property
    def taped(self) -> int:
        """
        Calls seen, dropped ones included.
        """
class _ReplayTap:
    """
    Native side of kestrix.replay: answers hal inputs from records and checks outputs against them.
    """
    def __init__(self, events: bytes) -> None:
        """
        Records as bytes, 40 per record, in call order.
        """
    def attach_to_current_platform(self) -> None:
        """
        Serve the hal calls that reach the platform current on this thread (a kestrix.sim.Platform made current by its active() block), from any thread, until detach_from_platform().
        """
    def detach_from_platform(self) -> None:
        """
        Stop serving the platform; returns once no hal call is still using this replay.
        """
    def divergence(self) -> tuple[int, bytes | None, bytes] | None:
        """
        None, or (index, recorded record or None, replayed record) of the first call that differed.
        """
    def next_call(self) -> int:
        """
        The kind of the next record, or 0 at the end or after a divergence.
        """
    def start(self) -> None:
        """
        Serve every hal call from now on.
        """
    def stop(self) -> None:
        """
        Stop serving hal calls.
        """
    def take(self, call: typing.SupportsInt | typing.SupportsIndex) -> bytes | None:
        """
        Consume the next record when it is of kind call, and return it; else None.
        """
    @property
    def cursor(self) -> int:
        """
        Records consumed so far.
        """
    @property
    def size(self) -> int:
        """
        Records in all.
        """
def _attach_mock_platform(port: typing_extensions.CapsuleType) -> None:
    """
    Route the mock driver to the process-wide mock platform (called by kestrix.sim).
    """
def _attach_platform_selection(selection: typing_extensions.CapsuleType) -> None:
    """
    Let MockIMU and MockOdometryBridge keep the platform current at their construction (called by kestrix.sim).
    """
def _tap_input(call: typing.SupportsInt | typing.SupportsIndex, port: typing.SupportsInt | typing.SupportsIndex, arguments: bytes, live: collections.abc.Callable[[], bytes]) -> bytes | None:
    """
    Show an input read outside the hal (a calibration set) to the replay of the current platform, else the running recording: the answer's 24 value bytes, served by a replay or given by live() (which returns them); None when neither runs, and then live() is not called.
    """
def _tap_output(call: typing.SupportsInt | typing.SupportsIndex, port: typing.SupportsInt | typing.SupportsIndex, payload: bytes) -> bool:
    """
    Show an output made outside the hal (an observation) to the replay of the current platform, else the running recording; False when a replay keeps it from the robot.
    """
def gyro_z() -> float:
    """
    Body yaw rate of the calling thread's current platform, rad/s.
    """
def read_analog(port: typing.SupportsInt | typing.SupportsIndex) -> int:
    """
    Raw 10-bit reading of an analog port (0 to 5) of the calling thread's current platform.
    """
DRIVER_BUNDLE: str = 'mock'
_HAL_EVENT_SIZE: int = 40
