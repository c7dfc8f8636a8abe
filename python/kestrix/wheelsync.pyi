"""Python bindings for STM32-sourced odometry"""

from typing import SupportsFloat, SupportsIndex

from kestrix.foundation import Pose
from kestrix.hal import IMU, OdometryBridge
from kestrix.kinematics import IKinematics
from kestrix.odometry import DistanceFromOrigin, IOdometry

class Stm32OdometryConfig:
    """Configuration for Stm32Odometry."""

    imu_ready_timeout_ms: int
    turn_axis: str
    def __init__(self, imu_ready_timeout_ms: SupportsIndex = 1000, turn_axis: str = "world_z") -> None: ...

class Stm32Odometry(IOdometry):
    """Odometry that reads dead-reckoning state from the STM32 coprocessor.
    The kinematics matrix is sent to the STM32 at construction time so it
    can run odometry on-board at full BEMF sample rate (~200Hz per motor).
    All getters return the latest snapshot from the coprocessor."""

    def __init__(
        self,
        imu: IMU | None,
        kinematics: IKinematics | None,
        bridge: OdometryBridge | None,
        config: Stm32OdometryConfig = Stm32OdometryConfig(),
    ) -> None: ...
    def update(self, dt: SupportsFloat) -> None: ...
    def get_pose(self) -> Pose: ...
    def get_distance_from_origin(self) -> DistanceFromOrigin: ...
    def get_heading(self) -> float: ...
    def get_absolute_heading(self) -> float: ...
    def get_path_length(self) -> float: ...
    def get_heading_error(self, target_heading_rad: SupportsFloat) -> float: ...
    def reset(self) -> None: ...
