"""
Helpers for driving the process-wide MockPlatform singleton. Only present when the library is built with DRIVER_BUNDLE=mock.
"""
from __future__ import annotations
import kestrix.map
import kestrix.sim
import numpy
import numpy.typing
import typing
__all__: list[str] = ['IoTape', 'attach_distance_sensor', 'attach_line_sensor', 'configure', 'detach', 'enable_auto_tick', 'has_sim', 'imperfection_seed', 'imperfections', 'motor_command', 'motor_commands', 'odometry_pose', 'pose', 'read_analog', 'read_analogs', 'read_odometry', 'reset_origin', 'set_auto_tick_max_step', 'set_imperfections', 'set_motor_command', 'tick', 'wall_contact', 'yaw_rate']
class IoTape:
    """
    Records the platform's I/O natively: from its creation until stop(), every tick of the attached world (tick() or auto-tick) appends the motor commands and the six analog readings right after it. A recorder thus needs no Python call per step.
    """
    def __init__(self, platform: kestrix.sim.Platform | None = None) -> None:
        """
        Starts recording `platform` (a kestrix.sim.Platform), or the process-wide platform when None.
        """
    def __len__(self) -> int:
        ...
    def stop(self) -> None:
        """
        Takes no more samples; the ones taken stay.
        """
    @property
    def analog(self) -> numpy.typing.NDArray[numpy.int32]:
        """
        int32 array (samples, 6): each analog port's value, as read_analogs() gives it.
        """
    @property
    def motor_percent(self) -> numpy.typing.NDArray[numpy.int32]:
        """
        int32 array (samples, 4): the signed percent last written to each motor port, as motor_commands() gives it.
        """
def attach_distance_sensor(analog_port: typing.SupportsInt | typing.SupportsIndex, forward_cm: typing.SupportsFloat | typing.SupportsIndex, strafe_cm: typing.SupportsFloat | typing.SupportsIndex, mount_angle_rad: typing.SupportsFloat | typing.SupportsIndex = 0.0, max_range_cm: typing.SupportsFloat | typing.SupportsIndex = 100.0, name: str = '') -> None:
    ...
def attach_line_sensor(analog_port: typing.SupportsInt | typing.SupportsIndex, forward_cm: typing.SupportsFloat | typing.SupportsIndex, strafe_cm: typing.SupportsFloat | typing.SupportsIndex, name: str = '') -> None:
    ...
def configure(robot: kestrix.sim.RobotConfig, motors: kestrix.sim.SimMotorMap, map: kestrix.map.WorldMap, start_pose: kestrix.sim.Pose2D) -> None:
    """
    Attach a fresh SimWorld to the MockPlatform singleton with the given config and scene. After this, HAL Motor::setSpeed writes drive the sim and OdometryBridge::readOdometry reports its pose.
    """
def detach() -> None:
    """
    Detach the sim from MockPlatform. OdometryBridge goes back to reporting zero.
    """
def enable_auto_tick(enabled: bool) -> None:
    """
    When enabled, every call into the mock HAL that reads sim state (getAnalog, readOdometry, gyroZ) first advances the sim by the wall-clock delta since the last tick.
    """
def has_sim() -> bool:
    ...
def imperfection_seed() -> int:
    """
    The seed set_imperfections applied last (0 before).
    """
def imperfections() -> kestrix.sim.Imperfections:
    """
    The record set_imperfections applied last (Imperfections.ideal() before).
    """
def motor_command(port: typing.SupportsInt | typing.SupportsIndex) -> int:
    """
    The signed percentage last written to a motor port through the HAL path (0 for a port above 3 or one never written).
    """
def motor_commands() -> tuple[int, int, int, int]:
    """
    The signed percentages last written to motor ports 0 to 3 through the HAL path (0 for a port never written), as one tuple: one call per step for a recorder.
    """
def odometry_pose() -> kestrix.sim.Pose2D:
    """
    What the attached robot's odometry measures, in the table frame (cm, cm, rad): pose() while the robot is ideal.
    """
def pose() -> kestrix.sim.Pose2D:
    ...
def read_analog(port: typing.SupportsInt | typing.SupportsIndex) -> int:
    """
    Read an analog value through the mock HAL path. Auto-ticks if enabled and returns the sim sensor value when one is bound to `port`, otherwise the stock static analog value.
    """
def read_analogs() -> tuple[int, int, int, int, int, int]:
    """
    The values read_analog gives for ports 0 to 5, as one tuple read from one state of the world (auto-ticks at most once): one call per step for a recorder.
    """
def read_odometry() -> tuple[float, float, float, float]:
    """
    Return the current odometry snapshot as (x_m, y_m, heading_rad, yaw_rate_rad_s), relative to the last reset / configure. Auto-ticks if enabled.
    """
def reset_origin() -> None:
    """
    Capture the current ground-truth pose as the new odometry origin. After this, read_odometry() reports motion relative to the captured pose. Mirrors STM32 coprocessor reset behavior.
    """
def set_auto_tick_max_step(max_dt_seconds: typing.SupportsFloat | typing.SupportsIndex) -> None:
    """
    Cap on how far a single auto-tick advances the sim (default 50 ms).
    """
def set_imperfections(imperfections: kestrix.sim.Imperfections, seed: typing.SupportsInt | typing.SupportsIndex = 0, robot_index: typing.SupportsInt | typing.SupportsIndex = 0) -> None:
    """
    Make the robot of the process-wide platform imperfect, its draws seeded by (seed, robot_index): applies to the world attached now and to every world configure attaches later. read_odometry and the hal's gyro then report what the imperfect odometry and gyro measure; pose() stays the truth. ValueError for an invalid record, nothing changed.
    """
def set_motor_command(port: typing.SupportsInt | typing.SupportsIndex, signed_percent: typing.SupportsInt | typing.SupportsIndex) -> None:
    """
    Write a motor command through the MockPlatform HAL path — the same one the real Motor::setSpeed uses. This drives the attached SimWorld.
    """
def tick(dt_seconds: typing.SupportsFloat | typing.SupportsIndex) -> None:
    """
    Manually advance the sim by dt seconds. Use this from pytest for fully deterministic runs.
    """
def wall_contact() -> bool:
    """
    True when a wall stopped, pushed back or deflected the attached robot during its last tick; False without a world.
    """
def yaw_rate() -> float:
    ...
