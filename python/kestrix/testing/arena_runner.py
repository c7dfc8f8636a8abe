"""Several robots on one table in lockstep: robot programs and opponents on one simulated clock.

``ArenaRunner(arena).run(drivers, seconds)`` steps a ``kestrix.sim.Arena``. ``drivers`` maps a
robot (name or index) to what drives it: a robot program written against ``kestrix.hal``
(``program()`` or ``program.step()``, run with that robot's platform current, so the program
reads that robot's sensors and drives its motors, unchanged) or an ``Opponent``. Robots without
a driver keep their last motor commands. Each step of ``dt_s`` seconds runs, in this order:

1. every driver, in robot index order (programs and opponents see the state at the step's start);
2. ``arena.tick(dt_s)``: every robot moves, walls and robots block;
3. every localization service's ``tick()``, in robot index order, with its robot's platform current;
4. the callbacks, as ``callback(step, time_s)`` (may return named numbers to record);
5. the record: time, every robot's true pose, estimate, wall contact and robot contact.

Nothing depends on the wall clock or on threads: the same inputs and seeds give the same bits.
"""

from __future__ import annotations

import contextlib
import math
from collections.abc import Callable, Iterable, Mapping, Sequence
from dataclasses import dataclass, field
from typing import TYPE_CHECKING

import numpy as np

from kestrix import sim
from kestrix.testing.footprints import gap_cm
from kestrix.testing.opponents import Opponent
from kestrix.testing.runner import (DEFAULT_DT_S, Callback, Run, TickedLocalization, _checked_callbacks,
                                    _checked_dt, _checked_service, _frozen, _program_step, _Recorder, _step_count)

if TYPE_CHECKING:
    from kestrix.localization import Localization, LocalizationConfig

__all__ = ["ArenaRun", "ArenaRunner", "ContactEvent", "add_arena_robot", "arena_localization"]

NO_ROBOT = -1
"""``ArenaRun.robot_contact`` value of a row without robot contact."""


def add_arena_robot(arena: sim.Arena, name: str, robot: sim.RobotConfig | None = None, *,
                    motors: sim.SimMotorMap | None = None, start: sim.Pose2D | tuple[float, float, float] = (0, 0, 0),
                    allow_overlap: bool = False) -> int:
    """Adds a robot (defaults: the simulator's default robot and motor map) at ``start`` (x cm,
    y cm, theta rad) with the line sensors of its configuration attached to their analog
    ports, and returns its index. Range sensors need a mount angle and range: attach them with
    ``arena.attach_distance_sensor(name, ...)``."""
    from kestrix.testing.world import _start_pose

    config = robot if robot is not None else sim.RobotConfig()
    index = arena.add_robot(name, config, motors if motors is not None else sim.SimMotorMap(), _start_pose(start),
                            allow_overlap=allow_overlap)
    for mount in config.line_sensors:
        arena.attach_line_sensor(index, mount.analog_port, mount.forward_cm, mount.strafe_cm, mount.name)
    return index


def arena_localization(arena: sim.Arena, robot: int | str, config: LocalizationConfig | None = None, *,
                       use_map: bool = True,
                       start_sigma: tuple[float, float, float] = (0.005, 0.005, 0.01)) -> Localization:
    """A ``Localization`` (worker not started) over the coprocessor odometry of ``robot``'s platform,
    seeded at the robot's current pose, scoring against the arena's table when ``use_map``: the
    ``mock_localization`` of one arena robot, for ``ArenaRunner.run(localization={robot: ...})``."""
    from kestrix.testing.world import MockWorld, mock_localization

    world = MockWorld(arena.map, arena.robot_config(robot), arena.motor_map(robot), arena.pose(robot))
    with arena.platform(robot).active():  # the odometry bridge and IMU keep the platform they are built on
        service = mock_localization(world, config, use_map=use_map, start_sigma=start_sigma)
    return service


@dataclass(frozen=True)
class ContactEvent:
    """Two robots touching in consecutive steps: from ``start_s`` to ``end_s`` (both row times, s)."""

    start_s: float
    end_s: float
    robot: str
    other: str
    """The pair in index order."""
    robot_pose: tuple[float, float, float]
    other_pose: tuple[float, float, float]
    """Poses at ``start_s``: x cm, y cm, theta rad."""

    def __str__(self) -> str:
        return (f"{self.robot!r} and {self.other!r} touched from {self.start_s:.2f} s to {self.end_s:.2f} s, first at "
                f"{_pose_text(self.robot_pose)} and {_pose_text(self.other_pose)}")


def _pose_text(pose: Sequence[float]) -> str:
    return f"({pose[0]:.2f} cm, {pose[1]:.2f} cm, {pose[2]:.3f} rad)"


@dataclass(frozen=True, eq=False)
class ArenaRun:
    """One lockstep run of an arena as numpy arrays: row 0 before the first step, row i after step i,
    robots along the second axis in index order. The arrays are read-only."""

    dt_s: float
    names: tuple[str, ...]
    """Robot names, in index order."""
    time_s: np.ndarray
    """Shape (n,), float64: simulated time of each row, s."""
    true_pose: np.ndarray
    """Shape (n, k, 3), float64: ground truth x cm, y cm, theta rad per robot."""
    estimate: np.ndarray
    """Shape (n, k, 3), float64: localization estimate x m, y m, heading rad; NaN for robots without one."""
    wall_contact: np.ndarray
    """Shape (n, k), bool: a wall stopped, pushed back or deflected the robot in that row's tick."""
    robot_contact: np.ndarray
    """Shape (n, k), int32: index of the robot it touched in that row's tick (the lowest-numbered
    when several), ``NO_ROBOT`` (-1) without robot contact."""
    footprints: Mapping[str, tuple[float, float, float, float]]
    """Per robot: length, width, rotation centre forward and strafe offsets, cm (from its configuration)."""
    extra: Mapping[str, np.ndarray] = field(default_factory=dict)
    """Shape (n,), float64 per name returned by a callback; NaN where it returned none."""

    @property
    def steps(self) -> int:
        """Number of simulated steps (rows minus one)."""
        return len(self.time_s) - 1

    def index(self, robot: int | str) -> int:
        """Index of a robot given by name or index."""
        if isinstance(robot, str):
            if robot not in self.names:
                raise KeyError(f"no robot named {robot!r} in this run; it has {', '.join(map(repr, self.names))}")
            return self.names.index(robot)
        if not 0 <= robot < len(self.names):
            raise IndexError(f"robot index {robot} out of range for {len(self.names)} robots")
        return int(robot)

    def robot(self, robot: int | str) -> Run:
        """One robot's columns as a single-robot ``Run`` (for ``assert_reached`` and the others)."""
        i = self.index(robot)
        return Run(dt_s=self.dt_s, time_s=self.time_s, true_pose=_frozen(self.true_pose[:, i].copy()),
                   estimate=_frozen(self.estimate[:, i].copy()), wall_contact=_frozen(self.wall_contact[:, i].copy()),
                   extra=self.extra)

    def clearance_cm(self, robot: int | str, other: int | str) -> np.ndarray:
        """Shape (n,): shortest distance between the two robots' footprints per row, cm (0 touching)."""
        a, b = self.index(robot), self.index(other)
        return gap_cm(self.true_pose[:, a], self.footprints[self.names[a]],
                      self.true_pose[:, b], self.footprints[self.names[b]])

    def contact_events(self) -> list[ContactEvent]:
        """Every robot-robot contact, one event per pair and run of consecutive touching rows, by start time."""
        events: list[ContactEvent] = []
        open_pairs: dict[tuple[int, int], int] = {}
        for row in range(len(self.time_s) + 1):
            pairs = set() if row == len(self.time_s) else self._pairs(row)
            for pair in sorted(set(open_pairs) - pairs):
                start = open_pairs.pop(pair)
                a, b = pair
                events.append(ContactEvent(float(self.time_s[start]), float(self.time_s[row - 1]), self.names[a],
                                           self.names[b], tuple(self.true_pose[start, a].tolist()),
                                           tuple(self.true_pose[start, b].tolist())))
            for pair in pairs - set(open_pairs):
                open_pairs[pair] = row
        events.sort(key=lambda event: (event.start_s, event.robot, event.other))
        return events

    def _pairs(self, row: int) -> set[tuple[int, int]]:
        touching = self.robot_contact[row]
        return {(min(i, int(j)), max(i, int(j))) for i, j in enumerate(touching) if j != NO_ROBOT}

    def arrays(self) -> dict[str, np.ndarray]:
        """Every array by name (extras as ``extra.<name>``), for saving or hashing."""
        named = {"time_s": self.time_s, "true_pose": self.true_pose, "estimate": self.estimate,
                 "wall_contact": self.wall_contact, "robot_contact": self.robot_contact}
        named.update({f"extra.{name}": values for name, values in self.extra.items()})
        return named


@dataclass
class _Driven:
    index: int
    name: str
    step: Callable[[float, float], object]
    label: str


def _footprint(config: sim.RobotConfig) -> tuple[float, float, float, float]:
    return (config.length_cm, config.width_cm, config.rotation_center_forward_cm, config.rotation_center_strafe_cm)


_NO_ESTIMATE = (math.nan, math.nan, math.nan)


class ArenaRunner:
    """Runs robot programs and opponents on the robots of ``arena`` in simulated time, ``dt_s``
    seconds per step (default 0.01)."""

    def __init__(self, arena: sim.Arena, dt_s: float = DEFAULT_DT_S) -> None:
        if not isinstance(arena, sim.Arena):
            raise TypeError(f"ArenaRunner needs a kestrix.sim.Arena, got {type(arena).__name__}")
        self._arena, self._dt_s = arena, _checked_dt(dt_s)

    @property
    def arena(self) -> sim.Arena:
        return self._arena

    @property
    def dt_s(self) -> float:
        return self._dt_s

    def __repr__(self) -> str:
        return f"ArenaRunner({len(self._arena)} robots: {', '.join(self._arena.robot_names)}; dt_s={self._dt_s!r})"

    def run(self, drivers: Mapping[int | str, object], seconds: float, *,
            localization: Mapping[int | str, TickedLocalization] | None = None,
            callbacks: Iterable[Callback] = ()) -> ArenaRun:
        """Runs for ``seconds`` of simulated time (rounded up to whole steps) and returns the run.

        A robot program holds its robot's platform claim for the run, so a second program for
        the same robot (here or in another runner at the same time) is refused. Bad arguments
        raise before anything moves; an exception in a driver, a tick or a callback stops the
        run with a note naming the simulated time, the part of the step and the robot, and
        carries the rows recorded until then as ``error.partial_run`` (an ``ArenaRun``), which
        an ``ArenaRecorder`` used as a context manager saves.
        """
        steps = _step_count(seconds, self._dt_s)
        services = self._checked_services(localization or {})
        checked_callbacks = _checked_callbacks(callbacks)
        with contextlib.ExitStack() as claims:
            driven = self._bind(drivers, claims)
            return self._loop(driven, services, checked_callbacks, steps)

    def _resolve(self, robot: object, what: str) -> int:
        if isinstance(robot, bool) or not isinstance(robot, (int, str)):
            raise TypeError(f"{what} are keyed by robot name or index, got {robot!r}")
        try:
            return self._arena.index(robot)
        except (IndexError, KeyError, ValueError) as error:
            raise ValueError(f"{what}: no robot {robot!r} in the arena (robots: "
                             f"{', '.join(map(repr, self._arena.robot_names))})") from error

    def _unique(self, keyed: Mapping[int | str, object], what: str) -> dict[int, object]:
        by_index: dict[int, object] = {}
        for robot, value in keyed.items():
            index = self._resolve(robot, what)
            if index in by_index:
                raise ValueError(f"{what}: robot {self._arena.robot_names[index]!r} is given twice (by name and by "
                                 "index); one robot has one driver")
            by_index[index] = value
        return by_index

    def _checked_services(self, localization: Mapping[int | str, object]) -> list[tuple[int, TickedLocalization]]:
        services = []
        for index, service in sorted(self._unique(localization, "localization services").items()):
            checked = _checked_service(service)
            if checked is not None:
                services.append((index, checked))
        return services

    def _bind(self, drivers: Mapping[int | str, object], claims: contextlib.ExitStack) -> list[_Driven]:
        by_index = self._unique(drivers, "drivers")
        seen: dict[int, str] = {}
        driven = []
        for index, driver in sorted(by_index.items()):
            name = self._arena.robot_names[index]
            if id(driver) in seen:
                raise ValueError(f"the same {type(driver).__name__} object drives {seen[id(driver)]!r} and {name!r}; "
                                 "give each robot its own program or opponent")
            seen[id(driver)] = name
            driven.append(self._driven(index, name, driver, claims))
        return driven

    def _driven(self, index: int, name: str, driver: object, claims: contextlib.ExitStack) -> _Driven:
        label = getattr(driver, "__qualname__", type(driver).__name__)
        if isinstance(driver, Opponent):
            driver.bind(self._arena, index)
            self._claim(index, f"opponent {label}", claims)
            return _Driven(index, name, driver.step, f"opponent {label} of robot {name!r}")
        step_program = _program_step(driver)
        platform = self._claim(index, label, claims)
        activate = platform.active

        def program_step(time_s: float, dt_s: float) -> None:
            with activate():
                step_program()

        return _Driven(index, name, program_step, f"robot program {label} of robot {name!r}")

    def _claim(self, index: int, holder: str, claims: contextlib.ExitStack) -> sim.Platform:
        """The robot's platform, claimed for the run: one driver per robot, here and in other runners."""
        platform = self._arena.platform(index)
        claims.enter_context(platform.claim(f"{holder} (ArenaRunner)"))
        return platform

    def _loop(self, driven: list[_Driven], services: list[tuple[int, TickedLocalization]],
              callbacks: list[Callback], steps: int) -> ArenaRun:
        arena, dt_s, count = self._arena, self._dt_s, len(self._arena)
        names = arena.robot_names
        index_of = {name: i for i, name in enumerate(names)}
        platforms = {i: arena.platform(i) for i, _ in services}
        truth = np.empty((steps + 1, count, 3))
        estimate = np.full((steps + 1, count, 3), math.nan)
        wall = np.zeros((steps + 1, count), dtype=bool)
        touching = np.full((steps + 1, count), NO_ROBOT, dtype=np.int32)
        extras = _Recorder(steps)  # its checks and columns for what callbacks return

        def record(row: int) -> None:
            truth[row] = arena.poses()
            for i in range(count):
                wall[row, i] = arena.wall_contact(i)
                other = arena.robot_contact(i)
                if other is not None:
                    touching[row, i] = index_of[other]
            for i, service in services:
                pose = service.get_pose()
                estimate[row, i] = (pose.x, pose.y, pose.heading)

        step, part, rows = 0, "recording", 0
        try:
            record(0)
            rows = 1
            for step in range(1, steps + 1):
                start_s = (step - 1) * dt_s
                for robot in driven:
                    part = robot.label
                    robot.step(start_s, dt_s)
                part = "arena tick"
                arena.tick(dt_s)
                for i, service in services:
                    part = f"localization tick of robot {names[i]!r}"
                    with platforms[i].active():
                        service.tick()
                time_s = step * dt_s
                for callback in callbacks:
                    part = f"callback {getattr(callback, '__qualname__', callback)!r}"
                    values = callback(step, time_s)
                    if values is not None:
                        extras.add_extra(step, values, callback)
                part = "recording"
                record(step)
                rows = step + 1
        except BaseException as error:
            time_s = (step - 1 if part.startswith(("robot program", "opponent")) else step) * dt_s
            error.add_note(f"arena run stopped at simulated time {time_s:.3f} s (step {step} of {steps}, dt {dt_s} s) "
                           f"in the {part}")
            if rows:
                _attach_partial_run(error, self._run(truth, estimate, wall, touching, extras, rows))
            raise
        return self._run(truth, estimate, wall, touching, extras, steps + 1)

    def _run(self, truth: np.ndarray, estimate: np.ndarray, wall: np.ndarray, touching: np.ndarray,
             extras: _Recorder, rows: int) -> ArenaRun:
        """The first ``rows`` rows recorded as an ``ArenaRun``."""
        arena, dt_s = self._arena, self._dt_s
        names = arena.robot_names
        return ArenaRun(dt_s=dt_s, names=names, time_s=_frozen(np.arange(rows, dtype=np.float64) * dt_s),
                        true_pose=_frozen(truth[:rows]), estimate=_frozen(estimate[:rows]),
                        wall_contact=_frozen(wall[:rows]), robot_contact=_frozen(touching[:rows]),
                        footprints={name: _footprint(arena.robot_config(i)) for i, name in enumerate(names)},
                        extra=extras.extra_columns(rows))


def _attach_partial_run(error: BaseException, run: ArenaRun) -> None:
    """Hands the rows of a run that ``error`` stopped to whoever catches it, as ``error.partial_run``."""
    try:
        error.partial_run = run  # type: ignore[attr-defined]
    except AttributeError:  # an exception type that takes no attributes: the note says so
        error.add_note("its partial run could not be attached to this exception")
