"""Several robots on one table as one recording: each robot's run, and which robot touched which.

An :class:`ArenaRecording` holds one single-robot :class:`Recording` per robot (true pose, estimate,
motors, sensors, wall contact, particles, footprint; all on the same simulated times) and the
robot-robot contacts as a (T, k) array of robot indices. :class:`ArenaRecorder` makes one from a
``kestrix.testing.ArenaRunner`` run. Files: .npz (every array) and .mcap, where each robot's channels
sit under ``/robots/<name>`` and the contacts have a channel of their own (see :mod:`kestrix.viz.arena_mcap`).
"""

from __future__ import annotations

import json
import os
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Mapping, Sequence

import numpy as np

from kestrix.viz.paths import atomic_output
from kestrix.viz.recording import (ARRAY_FIELDS, META_ARRAY, OPTIONAL_ARRAYS, Recording, RecordingError, SensorSpec,
                                   footprint_of, map_array, offsets, sensors_of)

__all__ = ["NO_ROBOT", "ArenaRecorder", "ArenaRecording", "RobotContact"]

NO_ROBOT = -1
"""``ArenaRecording.robot_contact`` value of a row without robot contact."""
NAMES_ARRAY = "arena_names"
CONTACT_ARRAY = "arena_robot_contact"


@dataclass(frozen=True)
class RobotContact:
    """Two robots touching in consecutive steps, from ``start_s`` to ``end_s`` (s), first near ``where_cm``
    (midway between their rotation centres at ``start_s``, x cm and y cm)."""

    start_s: float
    end_s: float
    robot: str
    other: str
    where_cm: tuple[float, float]

    def __str__(self) -> str:
        return (f"{self.robot!r} and {self.other!r} touched from {self.start_s:.2f} s to {self.end_s:.2f} s "
                f"near ({self.where_cm[0]:.1f} cm, {self.where_cm[1]:.1f} cm)")


@dataclass(eq=False)
class ArenaRecording:
    """A run of several robots on one table: one :class:`Recording` per robot, in index order, on the
    same simulated times, and ``robot_contact`` (T, k) int32: the index of the robot each one touched
    in that step (the lowest-numbered when several), ``NO_ROBOT`` (-1) without contact."""

    names: tuple[str, ...]
    robots: tuple[Recording, ...]
    robot_contact: np.ndarray
    meta: dict[str, str] = field(default_factory=dict)

    def __post_init__(self) -> None:
        self.names = tuple(self.names)
        self.robots = tuple(self.robots)

    # --- what a single-robot recording offers, for the whole run ------------------------------------

    @property
    def time_s(self) -> np.ndarray:
        return self.robots[0].time_s if self.robots else np.zeros(0)

    @property
    def steps(self) -> int:
        return len(self.time_s)

    @property
    def duration_s(self) -> float:
        return float(self.time_s[-1] - self.time_s[0]) if self.steps else 0.0

    @property
    def map_segments(self) -> np.ndarray:
        return self.robots[0].map_segments

    @property
    def table_size_cm(self) -> np.ndarray:
        return self.robots[0].table_size_cm

    @property
    def complete(self) -> bool:
        return self.meta.get("complete", "true") != "false"

    def step_at(self, time_s: float) -> int:
        """Index of the last step at or before ``time_s`` (the first step for earlier times)."""
        return max(int(np.searchsorted(self.time_s, time_s, side="right")) - 1, 0)

    def robot(self, robot: int | str) -> Recording:
        """One robot's recording, by name or index."""
        if isinstance(robot, str):
            if robot not in self.names:
                raise KeyError(f"no robot named {robot!r} in this recording; it has {', '.join(map(repr, self.names))}")
            return self.robots[self.names.index(robot)]
        if not 0 <= robot < len(self.robots):
            raise IndexError(f"robot index {robot} out of range for {len(self.robots)} robots")
        return self.robots[robot]

    # --- contacts -------------------------------------------------------------------------------------

    def contact_events(self) -> list[RobotContact]:
        """Every robot-robot contact: one event per pair and run of consecutive touching steps, by start time."""
        events: list[RobotContact] = []
        open_pairs: dict[tuple[int, int], int] = {}
        for row in range(self.steps + 1):
            pairs = self._pairs(row) if row < self.steps else set()
            for pair in sorted(set(open_pairs) - pairs):
                events.append(self._event(pair, open_pairs.pop(pair), row - 1))
            for pair in pairs - set(open_pairs):
                open_pairs[pair] = row
        events.sort(key=lambda event: (event.start_s, event.robot, event.other))
        return events

    def _pairs(self, row: int) -> set[tuple[int, int]]:
        return {(min(i, int(j)), max(i, int(j))) for i, j in enumerate(self.robot_contact[row].tolist()) if j != NO_ROBOT}

    def _event(self, pair: tuple[int, int], start: int, end: int) -> RobotContact:
        a, b = pair
        return RobotContact(float(self.time_s[start]), float(self.time_s[end]), self.names[a], self.names[b],
                            tuple(contact_point_cm(self, start, a, b).tolist()))

    # --- arrays, checks, files ------------------------------------------------------------------------

    def arrays(self) -> dict[str, np.ndarray]:
        """Every array by name: ``robot<i>.<field>`` per robot, the names and the contacts."""
        named = {f"robot{i}.{name}": array for i, robot in enumerate(self.robots) for name, array in robot.arrays().items()}
        named.update({NAMES_ARRAY: np.array(self.names, dtype=str), CONTACT_ARRAY: self.robot_contact})
        return named

    def same_as(self, other: ArenaRecording) -> bool:
        """Exact equality of the names, the contacts and every robot's arrays (NaN equals NaN)."""
        return (self.names == other.names and self.robot_contact.dtype == other.robot_contact.dtype
                and np.array_equal(self.robot_contact, other.robot_contact)
                and all(mine.same_as(theirs) for mine, theirs in zip(self.robots, other.robots)))

    def validate(self, source: object = "recording") -> ArenaRecording:
        """Itself, once robots, names, times and contacts agree; otherwise a RecordingError naming ``source``."""
        fault = _first_fault(self)
        if fault:
            raise RecordingError(f"{source}: inconsistent arena recording: {fault}")
        for name, robot in zip(self.names, self.robots):
            robot.validate(f"{source} (robot {name!r})")
        return self

    def save_npz(self, path: str | os.PathLike[str]) -> Path:
        arrays = {**self.arrays(), META_ARRAY: np.array(json.dumps(self.meta)),
                  **{f"robot{i}.{META_ARRAY}": np.array(json.dumps(robot.meta)) for i, robot in enumerate(self.robots)}}
        with atomic_output(path) as stream:
            np.savez_compressed(stream, **arrays)  # type: ignore[arg-type]  # numpy's stub reads the names as options
        return Path(path)

    @classmethod
    def from_npz(cls, path: str | os.PathLike[str], data: Any) -> ArenaRecording:
        """The recording in an opened .npz archive that holds ``arena_names``."""
        names = tuple(str(name) for name in data[NAMES_ARRAY].tolist())
        robots = []
        for i in range(len(names)):
            missing = [name for name in ARRAY_FIELDS if f"robot{i}.{name}" not in data]
            if missing:
                raise RecordingError(f"{path}: robot {names[i]!r} misses arrays {', '.join(missing)}")
            present = [*ARRAY_FIELDS, *(name for name in OPTIONAL_ARRAYS if f"robot{i}.{name}" in data)]
            robots.append(Recording(**{name: data[f"robot{i}.{name}"] for name in present},
                                    meta=_texts(path, data, f"robot{i}.{META_ARRAY}")))
        if CONTACT_ARRAY not in data:
            raise RecordingError(f"{path}: an arena recording without its '{CONTACT_ARRAY}' array")
        return cls(names, tuple(robots), data[CONTACT_ARRAY], _texts(path, data, META_ARRAY)).validate(path)

    def save_csv(self, path: str | os.PathLike[str]) -> Path:
        raise ValueError(f"cannot write {path}: a CSV table holds one robot; save the robot you want with "
                         f"recording.robot(name).save_csv(path), or the whole arena as .npz or .mcap")


def _texts(path: object, data: Any, key: str) -> dict[str, str]:
    meta = json.loads(str(data[key])) if key in data else {}
    if not isinstance(meta, dict) or not all(isinstance(v, str) for v in meta.values()):
        raise RecordingError(f"{path}: the recording's '{key}' is not a table of texts")
    return meta


def contact_point_cm(recording: ArenaRecording, row: int, a: int, b: int) -> np.ndarray:
    """Where robots ``a`` and ``b`` touch at ``row``, drawn midway between their rotation centres (x, y cm)."""
    middle: np.ndarray = (recording.robots[a].true_pose[row, :2] + recording.robots[b].true_pose[row, :2]) / 2.0
    return middle


def _first_fault(recording: ArenaRecording) -> str | None:
    names, robots, contact = recording.names, recording.robots, recording.robot_contact
    if not robots or len(names) != len(robots):
        return f"{len(names)} names for {len(robots)} robots"
    for name in names:
        if not name or "/" in name or name != name.strip():
            return f"robot name {name!r} is empty, has a '/' or spaces at its ends"
    if len(set(names)) != len(names):
        return f"robot names repeat: {', '.join(names)}"
    times = robots[0].time_s
    for name, robot in zip(names, robots):
        if robot.time_s.shape != times.shape or not np.array_equal(robot.time_s, times):
            return f"robot {name!r} was sampled at other times than robot {names[0]!r}"
    if not isinstance(contact, np.ndarray) or contact.dtype.kind not in "iu" or contact.shape != (len(times), len(names)):
        return f"robot_contact is not an integer array of shape ({len(times)}, {len(names)})"
    own = np.arange(len(names))
    if contact.size and (((contact < NO_ROBOT) | (contact >= len(names))).any() or (contact == own).any()):
        return "robot_contact names a robot the recording does not have, or a robot touching itself"
    return None


def robot_sensors(names: Sequence[str], configs: Sequence[Any],
                  sensors: Mapping[str, Sequence[SensorSpec]] | None) -> list[list[SensorSpec]]:
    """Per robot, the sensors ``sensors`` gives for its name, or else those of its configuration;
    names the arena does not have are refused."""
    unknown = sorted(set(sensors or {}) - set(names))
    if unknown:
        raise ValueError(f"sensors given for robots the arena does not have: {', '.join(map(repr, unknown))} "
                         f"(robots: {', '.join(map(repr, names))})")
    return [list((sensors or {}).get(name, sensors_of(config))) for name, config in zip(names, configs)]


class ArenaRecorder:
    """Records every robot of a ``kestrix.sim.Arena`` through one ``ArenaRunner`` run.

    Create it just before ``runner.run(...)``: it reads each robot's motor commands and analog ports
    once (row 0 of the run) and starts a native I/O tape on each robot's platform, which samples
    them after every arena tick. Hand it to the run as a callback to sample particle clouds of the
    robots' localization services every ``particles_every`` steps; then turn the run into a
    recording::

        recorder = viz.ArenaRecorder(arena, localization=services, meta={"seed": "7"})
        run = runner.run(drivers, 5.0, localization=services, callbacks=[recorder])
        viz.save(recorder.recording(run), "match.mcap")

    ``sensors`` maps a robot name to the sensors to record (default: those listed in its
    configuration); ``meta`` (texts) goes into the recording's metadata.

    Used as a context manager with a ``path`` (checked at once, with ``encoding`` as
    :func:`kestrix.viz.save` takes it), a run that raises inside the ``with`` block still leaves
    its recording: the steps recorded before the failure (the runner hands them over as the
    exception's ``partial_run``) are saved there, marked incomplete, with the exception's text in
    the metadata::

        with viz.ArenaRecorder(arena, path="match.mcap") as recorder:
            run = runner.run(drivers, 5.0, callbacks=[recorder])
            recorder.save(run=run)
    """

    def __init__(self, arena: Any, *, sensors: Mapping[str, Sequence[SensorSpec]] | None = None,
                 localization: Mapping[int | str, Any] | None = None, particles_every: int = 10,
                 max_particles: int = 64, meta: Mapping[str, str] | None = None,
                 path: str | os.PathLike[str] | None = None, encoding: str = "json"):
        from kestrix import sim
        from kestrix.viz.files import check_recording_path

        if not isinstance(arena, sim.Arena):
            raise TypeError(f"ArenaRecorder needs a kestrix.sim.Arena, got {type(arena).__name__}")
        if particles_every < 0 or max_particles < 1:
            raise ValueError(f"particles_every must be >= 0 and max_particles >= 1, "
                             f"got {particles_every} and {max_particles}")
        self.names = tuple(arena.robot_names)
        configs = [arena.robot_config(i) for i in range(len(self.names))]
        self.sensors = robot_sensors(self.names, configs, sensors)
        self._footprints = [footprint_of(config).as_array() for config in configs]
        self._segments, self._table_size = map_array(arena.map)
        platforms = [arena.platform(i) for i in range(len(self.names))]
        self._first_io = [(platform.motor_commands(), platform.read_analogs()) for platform in platforms]
        self._tapes = [platform.io_tape() for platform in platforms]
        # What each imperfect robot's odometry measured, sampled as the runner records the truth:
        # now (the run's first row) and at every callback (after the tick, before the record).
        self._arena = arena
        self._measured = [i for i in range(len(self.names)) if arena.imperfections(i) != sim.Imperfections.ideal()]
        self._odometry: dict[int, list[tuple[float, float, float]]] = {i: [] for i in self._measured}
        self._sample_odometry()
        self._services = {arena.index(robot): service for robot, service in (localization or {}).items()}
        self._every = particles_every if self._services else 0
        self._max_particles = max_particles
        self._clouds: dict[int, list[tuple[int, np.ndarray]]] = {i: [] for i in self._services}
        self.meta = {str(key): str(value) for key, value in (meta or {}).items()}
        # Checked before the run, not after it: the folder, the format and the packages it needs.
        self.path = check_recording_path(path, encoding) if path is not None else None
        self.encoding = encoding
        self._failure: str | None = None  # the exception that stopped the run, as text
        self._partial_run: Any = None  # the rows the runner recorded before that exception

    @staticmethod
    def config_sensors(arena: Any, robot: int | str) -> list[SensorSpec]:
        """The sensors listed in ``robot``'s configuration (what is recorded when ``sensors`` names none)."""
        return sensors_of(arena.robot_config(robot))

    def _sample_odometry(self) -> None:
        for i in self._measured:
            pose = self._arena.odometry_pose(i)
            self._odometry[i].append((pose.x, pose.y, pose.theta))

    def __call__(self, step: int, time_s: float) -> None:
        """Per-step callback of ``ArenaRunner``: samples what the imperfect robots' odometry measures,
        and the particle clouds every ``particles_every`` steps."""
        self._sample_odometry()
        if self._every and step % self._every == 0:
            for i, service in self._services.items():
                cloud = service.particles(self._max_particles)
                if len(cloud):
                    self._clouds[i].append((step, np.asarray(cloud, dtype=float)))

    def stopped_by(self, error: BaseException) -> None:
        """Marks the recording as that of a run that ``error`` stopped: its text goes into the
        metadata, and the ``partial_run`` the runner attached to it becomes the run recorded."""
        notes = "".join(f"\n{note}" for note in getattr(error, "__notes__", ()))
        self._failure = f"{type(error).__name__}: {error}{notes}"
        partial = getattr(error, "partial_run", None)
        if partial is not None and tuple(getattr(partial, "names", ())) == self.names:
            self._partial_run = partial

    def recording(self, run: Any = None) -> ArenaRecording:
        """The run (an ``ArenaRun`` of this arena, returned by the runner) as an :class:`ArenaRecording`;
        without one, the partial run of the exception that stopped it (see :meth:`stopped_by`)."""
        meta = dict(self.meta)
        if run is None:
            run = self._partial_run
            if run is None:
                raise ValueError("ArenaRecorder.recording needs the ArenaRun that the runner returned (a run stopped "
                                 "by an exception leaves none to record)")
        if self._failure is not None:
            meta.update(complete="false", error=self._failure)
        if tuple(run.names) != self.names:
            raise ValueError(f"the run's robots {run.names} are not this recorder's {self.names}")
        complete = run is not self._partial_run
        for name, tape in zip(self.names, self._tapes):
            # A run stopped after a tick but before its record has one tape sample more than rows.
            if len(tape) != run.steps and (complete or len(tape) != run.steps + 1):
                raise ValueError(f"robot {name!r}'s platform was ticked {len(tape)} times while the run has {run.steps} "
                                 f"steps: create the ArenaRecorder right before runner.run and record one run with it")
        return ArenaRecording(self.names, tuple(self._robot(i, run) for i in range(len(self.names))),
                              np.array(run.robot_contact, dtype=np.int32), meta)

    def save(self, path: str | os.PathLike[str] | None = None, run: Any = None) -> Path:
        """Writes the recording of ``run`` (see :meth:`recording`) to ``path``, or the path given at
        construction: .mcap or .npz, replacing a file there only once the new one is complete."""
        from kestrix.viz.files import save
        from kestrix.viz.paths import check_output_path

        target = check_output_path(path) if path is not None else self.path
        if target is None:
            raise ValueError("ArenaRecorder.save needs a path (none was given at construction)")
        return save(self.recording(run), target, encoding=self.encoding)

    def __enter__(self) -> ArenaRecorder:
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None, trace: Any) -> None:
        if error is None or isinstance(error, GeneratorExit):
            return
        self.stopped_by(error)
        if self.path is None:
            return
        if self._partial_run is None:
            error.add_note(f"nothing was saved to {self.path}: the exception carries no partial run of this arena")
            return
        try:
            saved = self.save()
        except Exception as failure:  # the run's own exception matters more: say why nothing was saved
            error.add_note(f"the recording could not be saved to {self.path}: {failure}")
        else:
            error.add_note(f"the {self._partial_run.steps} steps recorded before this were saved to {saved} "
                           "(marked incomplete)")

    def _robot(self, i: int, run: Any) -> Recording:
        from kestrix.viz.recorder import _sensor_columns

        motors, analog = self._first_io[i]
        tape = self._tapes[i]
        clouds = self._clouds.get(i, [])
        sensors = self.sensors[i]
        no_rows = np.zeros((0, 3))
        return Recording(
            time_s=np.array(run.time_s, dtype=float),
            true_pose=np.array(run.true_pose[:, i], dtype=float),
            estimate=np.array(run.estimate[:, i], dtype=float),
            motor_percent=np.vstack([np.array([motors], dtype=np.int32), tape.motor_percent[:run.steps]]),
            sensor_reading=_sensor_columns(np.vstack([np.array([analog], dtype=np.int32), tape.analog[:run.steps]]),
                                           sensors),
            wall_contact=np.array(run.wall_contact[:, i], dtype=bool),
            particle_step=np.array([step for step, _ in clouds], dtype=np.int64),
            particle_offset=offsets(len(cloud) for _, cloud in clouds),
            particles=np.concatenate([cloud for _, cloud in clouds]) if clouds else np.zeros((0, 4)),
            observation_time_s=np.zeros(0), observation_pose=no_rows, observation_sigma=no_rows,
            surface_offset=offsets([]), surface=np.zeros((0, 5)),
            map_segments=self._segments.copy(), table_size_cm=self._table_size.copy(), footprint=self._footprints[i].copy(),
            sensor_port=np.array([s.port for s in sensors], dtype=np.int64),
            sensor_kind=np.array([s.kind for s in sensors], dtype=np.int64),
            sensor_mount=np.array([(s.forward_cm, s.strafe_cm, s.mount_angle_rad, s.max_range_cm) for s in sensors],
                                  dtype=float).reshape(-1, 4),
            sensor_name=np.array([s.label for s in sensors], dtype=str),
            odometry_pose=(np.array(self._odometry[i][:len(run.time_s)], dtype=float).reshape(-1, 3) if i in self._odometry
                           else np.zeros((0, 3))),
        )

