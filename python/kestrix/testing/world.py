"""Setting up the simulated robot: the mock platform's world and a localization ticked by hand."""

from __future__ import annotations

import copy
import math
import os
from dataclasses import dataclass
from pathlib import Path

from kestrix import hal, kinematics, localization, sim, wheelsync
from kestrix.foundation import Pose
from kestrix.map import WorldMap
from kestrix.odometry import IOdometry
from kestrix.sim import mock

__all__ = ["ConfiguredLocalization", "MockWorld", "configure_mock_world", "mock_localization"]

MapSource = WorldMap | str | os.PathLike


@dataclass(frozen=True)
class MockWorld:
    """What the process-wide mock platform was configured with (the platform keeps copies of its own)."""

    table: WorldMap
    """The table map, centimetres."""
    robot: sim.RobotConfig
    motors: sim.SimMotorMap
    start: sim.Pose2D
    """Start pose, cm and rad; also the odometry origin."""


def _start_pose(start: sim.Pose2D | tuple[float, float, float]) -> sim.Pose2D:
    if isinstance(start, sim.Pose2D):
        return sim.Pose2D(start.x, start.y, start.theta)
    try:
        x_cm, y_cm, theta_rad = start
    except (TypeError, ValueError):
        raise TypeError(f"start must be a sim.Pose2D or (x_cm, y_cm, theta_rad), got {start!r}") from None
    return sim.Pose2D(x_cm, y_cm, theta_rad)


def _check_on_table(start: sim.Pose2D, table: WorldMap) -> None:
    """Refuses a start pose that is not a finite pose on the table (edges included).

    A table of positive size has border walls the robot could never cross back over; a table
    of size 0 has no border, and any finite position is on it.
    """
    pose = f"(x_cm={start.x:g}, y_cm={start.y:g}, theta_rad={start.theta:g})"
    if not all(math.isfinite(value) for value in (start.x, start.y, start.theta)):
        raise ValueError(f"start pose {pose} is not finite: x_cm, y_cm and theta_rad must be finite numbers")
    width, height = table.table_width_cm, table.table_height_cm
    if width > 0 and height > 0 and not (0 <= start.x <= width and 0 <= start.y <= height):
        raise ValueError(f"start pose {pose} is off the table: the table is {width:g} x {height:g} cm, "
                         f"so x_cm must lie in 0..{width:g} and y_cm in 0..{height:g}")


def load_table(table: MapSource) -> WorldMap:
    """``table`` itself when it is a ``WorldMap``, else the map file at that path."""
    if isinstance(table, WorldMap):
        return table
    if isinstance(table, (str, os.PathLike)):
        return WorldMap.load(Path(table))
    raise TypeError(f"table must be a WorldMap or the path of a map file, got {type(table).__name__}")


def configure_mock_world(table: MapSource, robot: sim.RobotConfig | None = None, *,
                         motors: sim.SimMotorMap | None = None,
                         start: sim.Pose2D | tuple[float, float, float] = (0.0, 0.0, 0.0),
                         imperfections: sim.Imperfections | None = None, seed: int = 0) -> MockWorld:
    """Attaches a fresh world to the process-wide mock platform and returns what it was given.

    ``table`` is a ``WorldMap`` or a map file path; ``robot`` and ``motors`` default to the
    simulator's defaults; ``start`` is the start pose (cm, cm, rad). The robot's
    ``line_sensors`` are attached to their analog ports. Distance sensors need a mount angle and
    a range that ``SensorMount`` does not carry: attach them with
    ``sim.mock.attach_distance_sensor``. Auto-tick is turned off, so only explicit ticks move
    the world. A start pose off a table of positive size, or not finite, raises ``ValueError``
    naming the pose and the table size before the platform changes.

    ``imperfections`` (a ``sim.Imperfections``; default: the record the platform has, ideal
    unless set) and ``seed`` make the robot imperfect, every draw seeded by ``seed``: the same
    seed gives the same run bit for bit.
    """
    world = MockWorld(load_table(table), robot if robot is not None else sim.RobotConfig(),
                      motors if motors is not None else sim.SimMotorMap(), _start_pose(start))
    _check_on_table(world.start, world.table)
    if imperfections is not None and not isinstance(imperfections, sim.Imperfections):
        raise TypeError(f"imperfections must be a sim.Imperfections, got {type(imperfections).__name__}")
    mock.enable_auto_tick(False)
    if imperfections is not None:
        mock.set_imperfections(imperfections, seed)
    mock.configure(world.robot, world.motors, world.table, world.start)
    for mount in world.robot.line_sensors:
        mock.attach_line_sensor(mount.analog_port, mount.forward_cm, mount.strafe_cm, mount.name)
    return world


def drivetrain_kinematics(robot: sim.RobotConfig, motors: sim.SimMotorMap) -> kinematics.IKinematics:
    """The kinematics model matching the simulated drivetrain (wheel geometry in metres)."""
    if motors.kind == sim.DrivetrainKind.MECANUM:
        return kinematics.MecanumKinematics(robot.wheel_radius_m, robot.track_width_m, robot.wheelbase_m)
    return kinematics.DifferentialKinematics(robot.wheel_radius_m, robot.track_width_m)


class ConfiguredLocalization(localization.Localization):
    """A ``Localization`` that keeps the configuration it was built with (``config``), so the
    lockstep runner ticks it at its own period, ``config.tick_period_ms``, in simulated time."""

    def __init__(self, odometry: IOdometry | None, config: localization.LocalizationConfig,
                 table_map: WorldMap | None = None, *, autostart: bool = True) -> None:
        super().__init__(odometry, config, table_map, autostart=autostart)
        self._config = copy.copy(config)

    @property
    def config(self) -> localization.LocalizationConfig:
        """A copy of the configuration the service was built with."""
        return copy.copy(self._config)


def mock_localization(world: MockWorld, config: localization.LocalizationConfig | None = None, *,
                      use_map: bool = True, start_sigma: tuple[float, float, float] = (0.005, 0.005, 0.01),
                      autostart: bool = False) -> ConfiguredLocalization:
    """A ``Localization`` over the coprocessor odometry of the mock driver bundle.

    By default its worker is not started (``autostart=False``): the lockstep runner ticks it;
    ``autostart=True`` gives the wall-clock service with its worker thread. The cloud is seeded
    with an observation of ``world.start`` (sigma in m, m, rad), so the estimate is in the map
    frame, metres and radians. With ``use_map`` the service scores surface measurements against
    ``world.table``. The service keeps its configuration as ``config`` (a
    ``ConfiguredLocalization``), from which the lockstep runner takes its tick period.
    """
    odometry = wheelsync.Stm32Odometry(hal.MockIMU(), drivetrain_kinematics(world.robot, world.motors),
                                       hal.MockOdometryBridge())
    service = ConfiguredLocalization(odometry, config if config is not None else localization.LocalizationConfig(),
                                     table_map=world.table if use_map else None, autostart=autostart)
    start = world.start
    service.observe(localization.Observation(Pose(start.x / 100.0, start.y / 100.0, 0.0, start.theta), start_sigma))
    return service
