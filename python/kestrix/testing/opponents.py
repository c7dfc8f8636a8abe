"""Robots that drive themselves on an arena: scripted routes, recorded tracks, simple behaviours.

An opponent is bound to one robot of a ``kestrix.sim.Arena`` and steps once per simulated step,
before the arena ticks. Lengths are centimetres, times seconds, angles radians, in the table's
frame.

Driven opponents (``Route``, ``Patrol``, ``Chase``, ``StopAndGo`` around them) write motor
commands to their robot, as a robot program does: whole signed percent per port, through the
robot's own motor map and drivetrain. The simulator's motor model (time constant, top wheel
speed) and the contacts with walls and robots therefore apply to them as to any robot, so they
are as fast, as slow to speed up and as easily blocked as the robot they drive. The controller
is a go-to-point steering law: it turns towards the next point and drives forward only as far as
it faces it, slowing down where it has to stop.

``Track`` replays recorded poses instead (kinematically: the robot is placed on the track at
every step). It cannot be blocked; the robots around it are blocked by it. Physical limits are
checked when it is bound: a track faster than the robot's top speed or turning faster than its
wheels allow is refused, naming the time.
"""

from __future__ import annotations

import csv
import math
import numbers
import os
from abc import ABC, abstractmethod
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np

from kestrix import sim

__all__ = ["Chase", "Opponent", "Patrol", "Route", "StopAndGo", "Track", "Waypoint"]

HEADING_GAIN_PER_S = 4.0
"""Turn rate commanded per radian of heading error, 1/s."""
STOPPING_TIME_S = 0.35
"""A robot that has to stop at a point drives no faster than its distance over this time."""


def _finite(owner: str, **values: float) -> None:
    for name, value in values.items():
        if isinstance(value, bool) or not isinstance(value, numbers.Real) or not math.isfinite(value):
            raise ValueError(f"{owner}: {name} must be a finite number, got {value!r}")


class Opponent(ABC):
    """Something that drives one arena robot by itself. Bind it once, then step it every step."""

    def __init__(self) -> None:
        self._arena: sim.Arena | None = None
        self._robot = -1

    @property
    def robot(self) -> str | None:
        """Name of the robot it drives, None before ``bind``."""
        return None if self._arena is None else self._arena.robot_names[self._robot]

    def bind(self, arena: sim.Arena, robot: int | str) -> None:
        """Attach to ``robot`` (index or name) of ``arena``; an opponent drives one robot for good."""
        index = arena.index(robot)
        if self._arena is not None and (self._arena is not arena or self._robot != index):
            raise RuntimeError(f"{type(self).__name__} already drives robot {self.robot!r}; "
                               f"make another one for {arena.robot_names[index]!r}")
        previous = self._arena, self._robot
        self._arena, self._robot = arena, index
        try:
            self._bound()
        except BaseException:
            self._arena, self._robot = previous  # refused: not bound to it
            raise

    def _bound(self) -> None:
        """Hook: checks and set-up once the robot is known."""

    @property
    def arena(self) -> sim.Arena:
        if self._arena is None:
            raise RuntimeError(f"{type(self).__name__} is not bound to a robot: call bind(arena, robot) first")
        return self._arena

    @abstractmethod
    def step(self, time_s: float, dt_s: float) -> None:
        """Decide the robot's motion for the step from ``time_s`` to ``time_s + dt_s`` seconds."""


class _Driver:
    """Body speeds to whole motor percents through the robot's motor map, within its wheel limits."""

    def __init__(self, arena: sim.Arena, robot: int) -> None:
        config, motors = arena.robot_config(robot), arena.motor_map(robot)
        self.radius_m = config.wheel_radius_m
        self.max_omega = motors.max_wheel_velocity_rad_s
        if not (self.radius_m > 0 and self.max_omega > 0):
            raise ValueError(f"robot {arena.robot_names[robot]!r} cannot drive: wheel radius {self.radius_m} m, "
                             f"top wheel speed {self.max_omega} rad/s")
        track_m = max(config.track_width_m, 1e-4)
        self.ports: tuple[tuple[int, bool, int], ...]
        if motors.kind == sim.DrivetrainKind.MECANUM:
            # Both left wheels as one, both right wheels as one: it drives as a differential robot
            # whose turning lever is half of (wheelbase + track).
            self.half_track_m = (max(config.wheelbase_m, 1e-4) + track_m) / 2
            self.ports = ((motors.fl_port, motors.fl_inverted, 0), (motors.fr_port, motors.fr_inverted, 1),
                          (motors.bl_port, motors.bl_inverted, 0), (motors.br_port, motors.br_inverted, 1))
        else:
            self.half_track_m = track_m / 2
            self.ports = ((motors.left_port, motors.left_inverted, 0), (motors.right_port, motors.right_inverted, 1))
        self.top_speed_cm_s = 100.0 * self.radius_m * self.max_omega
        self.arena, self.robot = arena, robot

    def drive(self, speed_cm_s: float, turn_rad_s: float) -> None:
        """Forward speed and turn rate (counter-clockwise positive); scaled down together when a
        wheel would need more than 100 %, so the robot keeps its curve."""
        turn_m_s = turn_rad_s * self.half_track_m
        wheels = (speed_cm_s / 100.0 - turn_m_s, speed_cm_s / 100.0 + turn_m_s)
        percents = [100.0 * wheel / (self.radius_m * self.max_omega) for wheel in wheels]
        scale = max(1.0, *(abs(p) / 100.0 for p in percents))
        for port, inverted, side in self.ports:
            percent = round(percents[side] / scale)
            self.arena.set_motor_command(self.robot, port, -percent if inverted else percent)

    def stop(self) -> None:
        self.drive(0.0, 0.0)

    def steer_to(self, x_cm: float, y_cm: float, speed_cm_s: float, *, stop_there: bool) -> float:
        """Drives towards the point; returns the distance to it, cm."""
        pose = self.arena.pose(self.robot)
        dx, dy = x_cm - pose.x, y_cm - pose.y
        distance = math.hypot(dx, dy)
        error = math.remainder(math.atan2(dy, dx) - pose.theta, math.tau)
        speed = speed_cm_s * max(math.cos(error), 0.0)
        if stop_there:
            speed = min(speed, distance / STOPPING_TIME_S)
        self.drive(speed, HEADING_GAIN_PER_S * error)
        return distance


class _DrivenOpponent(Opponent):
    """An opponent that drives through motor commands."""

    _bound_driver: _Driver | None = None

    def _bound(self) -> None:
        self._bound_driver = _Driver(self.arena, self._robot)

    @property
    def _driver(self) -> _Driver:
        if self._bound_driver is None:
            self.arena  # raises: not bound
        assert self._bound_driver is not None
        return self._bound_driver

    def stop(self) -> None:
        """All motors of the robot to 0 %."""
        self._driver.stop()


@dataclass(frozen=True)
class Waypoint:
    """A point of a route, the speed to drive to it and how long to wait once there."""

    x_cm: float
    y_cm: float
    speed_cm_s: float = 30.0
    """Cruising speed towards this point, cm/s (capped by the robot's top speed)."""
    wait_s: float = 0.0
    """Standing time once there, s."""

    def __post_init__(self) -> None:
        _finite("Waypoint", x_cm=self.x_cm, y_cm=self.y_cm, speed_cm_s=self.speed_cm_s, wait_s=self.wait_s)
        if self.speed_cm_s <= 0:
            raise ValueError(f"Waypoint: speed_cm_s must be above 0, got {self.speed_cm_s!r}")
        if self.wait_s < 0:
            raise ValueError(f"Waypoint: wait_s must not be negative, got {self.wait_s!r}")


class Route(_DrivenOpponent):
    """Drives through waypoints in order: once (then stands still) or in a loop.

    A waypoint counts as reached within ``tolerance_cm``; the robot slows down for a waypoint
    with a wait and for the last one of a route driven once, and passes the others at speed.
    """

    def __init__(self, waypoints: Sequence[Waypoint | tuple[float, ...]], *, loop: bool = False,
                 tolerance_cm: float = 3.0) -> None:
        super().__init__()
        points = [point if isinstance(point, Waypoint) else Waypoint(*point) for point in waypoints]
        if not points:
            raise ValueError("Route: give at least one waypoint")
        _finite("Route", tolerance_cm=tolerance_cm)
        if tolerance_cm <= 0:
            raise ValueError(f"Route: tolerance_cm must be above 0, got {tolerance_cm!r}")
        self.waypoints, self.loop, self.tolerance_cm = tuple(points), bool(loop), float(tolerance_cm)
        self._next, self._waiting_s, self.finished = 0, 0.0, False

    @property
    def next_waypoint(self) -> int:
        """Index of the waypoint it drives to (or waits at)."""
        return self._next

    def step(self, time_s: float, dt_s: float) -> None:
        if self.finished:
            self.stop()
            return
        if self._waiting_s > 0:
            self._waiting_s -= dt_s
            self.stop()
            if self._waiting_s <= 1e-9:
                self._advance()
            return
        point = self.waypoints[self._next]
        last = self._next == len(self.waypoints) - 1 and not self.loop
        distance = self._driver.steer_to(point.x_cm, point.y_cm, point.speed_cm_s,
                                         stop_there=last or point.wait_s > 0)
        if distance <= self.tolerance_cm:
            if point.wait_s > 0:
                self._waiting_s = point.wait_s
                self.stop()
            elif last:
                self.finished = True
                self.stop()
            else:
                self._advance()

    def _advance(self) -> None:
        self._waiting_s = 0.0
        if self._next + 1 < len(self.waypoints):
            self._next += 1
        elif self.loop:
            self._next = 0
        else:
            self.finished = True


class Patrol(Route):
    """Back and forth between two points (cm) for ever, waiting ``wait_s`` at each end."""

    def __init__(self, a: tuple[float, float], b: tuple[float, float], *, speed_cm_s: float = 30.0,
                 wait_s: float = 0.0, tolerance_cm: float = 3.0) -> None:
        super().__init__([Waypoint(a[0], a[1], speed_cm_s, wait_s), Waypoint(b[0], b[1], speed_cm_s, wait_s)],
                         loop=True, tolerance_cm=tolerance_cm)


class Chase(_DrivenOpponent):
    """Drives at ``speed_cm_s`` towards another robot's position and stands while within
    ``stop_distance_cm`` of it (centre to centre)."""

    def __init__(self, target: str, *, speed_cm_s: float = 30.0, stop_distance_cm: float = 30.0) -> None:
        super().__init__()
        _finite("Chase", speed_cm_s=speed_cm_s, stop_distance_cm=stop_distance_cm)
        if speed_cm_s <= 0 or stop_distance_cm < 0:
            raise ValueError(f"Chase: speed_cm_s must be above 0 and stop_distance_cm not negative, got "
                             f"{speed_cm_s!r} and {stop_distance_cm!r}")
        self.target, self.speed_cm_s, self.stop_distance_cm = target, float(speed_cm_s), float(stop_distance_cm)
        self._target = -1

    def _bound(self) -> None:
        super()._bound()
        if self.target not in self.arena.robot_names:
            raise ValueError(f"Chase: no robot named {self.target!r} to chase; the arena has "
                             f"{', '.join(map(repr, self.arena.robot_names))}")
        self._target = self.arena.index(self.target)
        if self._target == self._robot:
            raise ValueError(f"Chase: robot {self.target!r} cannot chase itself")

    def step(self, time_s: float, dt_s: float) -> None:
        goal = self.arena.pose(self._target)
        here = self.arena.pose(self._robot)
        if math.hypot(goal.x - here.x, goal.y - here.y) <= self.stop_distance_cm:
            self.stop()
        else:
            self._driver.steer_to(goal.x, goal.y, self.speed_cm_s, stop_there=False)


class StopAndGo(Opponent):
    """Another driven opponent that drives for ``go_s`` seconds, then stands for ``stop_s``, and
    so on (starting with a go phase after ``delay_s``). Its own clock stands while it stands, so
    its waits and routes continue where they paused."""

    def __init__(self, inner: Opponent, *, go_s: float, stop_s: float, delay_s: float = 0.0) -> None:
        super().__init__()
        if not isinstance(inner, _DrivenOpponent):
            raise TypeError(f"StopAndGo drives a Route, Patrol or Chase, got {type(inner).__name__}")
        _finite("StopAndGo", go_s=go_s, stop_s=stop_s, delay_s=delay_s)
        if go_s <= 0 or stop_s < 0 or delay_s < 0:
            raise ValueError(f"StopAndGo: go_s must be above 0, stop_s and delay_s not negative, got "
                             f"{go_s!r}, {stop_s!r}, {delay_s!r}")
        self.inner: _DrivenOpponent = inner
        self.go_s, self.stop_s, self.delay_s = float(go_s), float(stop_s), float(delay_s)
        self._driven_s = 0.0

    def _bound(self) -> None:
        self.inner.bind(self.arena, self._robot)

    def moving_at(self, time_s: float) -> bool:
        """Whether the step starting at ``time_s`` is in a go phase."""
        if time_s < self.delay_s - 1e-9:
            return False
        phase = (time_s - self.delay_s) % (self.go_s + self.stop_s)
        return phase < self.go_s - 1e-9

    def step(self, time_s: float, dt_s: float) -> None:
        if self.moving_at(time_s):
            self.inner.step(self._driven_s, dt_s)
            self._driven_s += dt_s
        else:
            self.inner.stop()


def _track_csv(path: Path) -> tuple[np.ndarray, np.ndarray]:
    """time_s with x_cm, y_cm, theta_rad (or a recording's true_x_cm, true_y_cm, true_theta_rad)."""
    with path.open(newline="") as stream:
        reader = csv.DictReader(stream)
        fields = reader.fieldnames or []
        for names in (("x_cm", "y_cm", "theta_rad"), ("true_x_cm", "true_y_cm", "true_theta_rad")):
            if "time_s" in fields and all(name in fields for name in names):
                break
        else:
            raise ValueError(f"{path}: a track needs the columns time_s, x_cm, y_cm, theta_rad (or true_x_cm, "
                             f"true_y_cm, true_theta_rad); it has {', '.join(fields) or 'none'}")
        rows = []
        for line, row in enumerate(reader, start=2):
            try:
                rows.append([float(row["time_s"]), *(float(row[name]) for name in names)])
            except (TypeError, ValueError):
                raise ValueError(f"{path}, line {line}: not a number in {row}") from None
    table = np.array(rows, dtype=np.float64).reshape(-1, 4)
    return table[:, 0], table[:, 1:]


class Track(Opponent):
    """Replays recorded poses over time: at every step the robot is placed where the track has
    it at the end of the step (linear between samples, headings along the shorter arc; the
    first pose before the track starts, the last one after it ends).

    ``time_s`` shape (n,) strictly increasing seconds, ``poses`` shape (n, 3) x_cm, y_cm,
    theta_rad. When bound, every stretch between samples is checked against the robot: no
    faster than its top speed (wheel radius times top wheel speed) and no faster turning than
    its wheels at full opposite speed allow, each with ``limit_margin`` (0.05 = 5 %) for
    recording noise. ``check_limits=False`` skips that, for tracks of other robots. The
    robot is placed even where it overlaps others (a recording is not stopped by anything).
    """

    def __init__(self, time_s: Any, poses: Any, *, check_limits: bool = True, limit_margin: float = 0.05) -> None:
        super().__init__()
        times = np.array(time_s, dtype=np.float64)
        track = np.array(poses, dtype=np.float64)
        if times.ndim != 1 or track.shape != (len(times), 3) or len(times) == 0:
            raise ValueError(f"Track: time_s must have shape (n,) and poses (n, 3) with n >= 1, got "
                             f"{times.shape} and {track.shape}")
        bad = np.flatnonzero(~np.isfinite(times) | ~np.isfinite(track).all(axis=1))
        if bad.size:
            raise ValueError(f"Track: sample {bad[0]} is not finite: time {times[bad[0]]:g} s, pose "
                             f"{track[bad[0]].tolist()}")
        backwards = np.flatnonzero(np.diff(times) <= 0)
        if backwards.size:
            at = backwards[0] + 1
            raise ValueError(f"Track: time must increase; sample {at} at {times[at]:g} s follows {times[at - 1]:g} s")
        self.time_s, self.poses = times, track
        # Headings unwrapped once, so that interpolating never turns the long way round.
        self._unwrapped = np.unwrap(track[:, 2])
        self.check_limits, self.limit_margin = bool(check_limits), float(limit_margin)

    @classmethod
    def load(cls, path: str | os.PathLike[str], **options: Any) -> Track:
        """A track from a file: .csv (columns time_s, x_cm, y_cm, theta_rad, or the true_* columns of
        a saved recording), .npz (arrays time_s and true_pose, as a saved ``Run`` or recording
        has them) or .mcap (a kestrix recording; needs the ``viz`` extra)."""
        path = Path(path)
        suffix = path.suffix.lower()
        if suffix == ".csv":
            return cls(*_track_csv(path), **options)
        if suffix == ".npz":
            with np.load(path) as arrays:
                missing = {"time_s", "true_pose"} - set(arrays.files)
                if missing:
                    raise ValueError(f"{path}: a track needs the arrays time_s and true_pose; missing "
                                     f"{', '.join(sorted(missing))}")
                return cls(arrays["time_s"], arrays["true_pose"], **options)
        if suffix == ".mcap":
            from kestrix.viz.recording import load

            recording = load(path)
            return cls(recording.time_s, recording.true_pose, **options)
        raise ValueError(f"{path}: a track is read from .csv, .npz or .mcap, not {suffix or 'a file without suffix'}")

    @classmethod
    def from_run(cls, run: Any, **options: Any) -> Track:
        """The true poses of a lockstep ``Run`` (or anything with ``time_s`` and ``true_pose``)."""
        return cls(run.time_s, run.true_pose, **options)

    def pose_at(self, time_s: float) -> tuple[float, float, float]:
        """The track's pose at ``time_s`` seconds: x cm, y cm, theta rad."""
        x = float(np.interp(time_s, self.time_s, self.poses[:, 0]))
        y = float(np.interp(time_s, self.time_s, self.poses[:, 1]))
        theta = float(np.interp(time_s, self.time_s, self._unwrapped))
        return x, y, math.remainder(theta, math.tau)

    def _bound(self) -> None:
        if self.check_limits and len(self.time_s) > 1:
            self._check_limits(_Driver(self.arena, self._robot))

    def _check_limits(self, driver: _Driver) -> None:
        dt = np.diff(self.time_s)
        speed = np.hypot(np.diff(self.poses[:, 0]), np.diff(self.poses[:, 1])) / dt
        turn = np.abs(np.diff(self._unwrapped)) / dt
        top_turn = driver.radius_m * driver.max_omega / driver.half_track_m
        for values, limit, what, unit in ((speed, driver.top_speed_cm_s, "speed", "cm/s"),
                                          (turn, top_turn, "turn rate", "rad/s")):
            over = np.flatnonzero(values > limit * (1.0 + self.limit_margin))
            if over.size:
                at = over[0]
                raise ValueError(f"Track for robot {self.robot!r}: {what} {values[at]:.3g} {unit} between "
                                 f"{self.time_s[at]:g} s and {self.time_s[at + 1]:g} s is above the robot's "
                                 f"{limit:.3g} {unit} (pass check_limits=False to replay it anyway)")

    def step(self, time_s: float, dt_s: float) -> None:
        arena = self.arena
        for port in range(sim.MOTOR_PORTS):
            arena.set_motor_command(self._robot, port, 0)
        arena.set_pose(self._robot, sim.Pose2D(*self.pose_at(time_s + dt_s)), allow_overlap=True)
