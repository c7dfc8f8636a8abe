"""Hardware abstraction layer of kestrix, built with the mock driver bundle."""

from typing import ClassVar, Sequence, SupportsFloat, SupportsIndex

from kestrix.kinematics import KinematicsMatrix

DRIVER_BUNDLE: str

class TurnAxisMode:
    WORLD_Z: ClassVar[TurnAxisMode]
    BODY_X: ClassVar[TurnAxisMode]
    BODY_Y: ClassVar[TurnAxisMode]
    BODY_Z: ClassVar[TurnAxisMode]
    def __init__(self, value: SupportsIndex) -> None: ...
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

class IMU:
    """An inertial measurement unit; subclass it to provide one from Python."""

    turn_axis_setting: TurnAxisSetting
    def __init__(self) -> None: ...
    def wait_for_ready(self, timeout_ms: SupportsIndex) -> bool: ...
    def get_heading(self) -> float: ...

class OdometrySnapshot:
    """The coprocessor's odometry state, metres and radians."""

    x_m: float
    y_m: float
    heading_rad: float
    yaw_rate_rad_s: float
    def __init__(
        self, x_m: SupportsFloat = 0.0, y_m: SupportsFloat = 0.0, heading_rad: SupportsFloat = 0.0, yaw_rate_rad_s: SupportsFloat = 0.0
    ) -> None: ...

class OdometryBridge:
    """Link to the odometry coprocessor; subclass it to provide one from Python."""

    def __init__(self) -> None: ...
    def read_odometry(self) -> OdometrySnapshot: ...
    def finish_reset(self) -> None: ...
    def wait_for_reset_confirmation(self, timeout_ms: SupportsIndex) -> bool: ...
    def send_kinematics_matrix(self, vx: Sequence[SupportsFloat], vy: Sequence[SupportsFloat], wz: Sequence[SupportsFloat]) -> None: ...
    def request_odometry_reset(self) -> None: ...

class MockIMU(IMU):
    """IMU of the mock driver bundle: always ready."""

class MockOdometryBridge(OdometryBridge):
    """Odometry bridge of the mock driver bundle, served by the mock platform."""

    @property
    def kinematics_matrix(self) -> KinematicsMatrix: ...

class Motor:
    """A motor output of the mock driver bundle (ports 0 to 3)."""

    def __init__(self, port: SupportsIndex) -> None: ...
    @property
    def port(self) -> int: ...
    def set_speed(self, percent: SupportsIndex) -> None: ...

def read_analog(port: SupportsIndex) -> int: ...
def gyro_z() -> float: ...
