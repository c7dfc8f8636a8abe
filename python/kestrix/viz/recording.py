"""A run as arrays, and the recorder that samples it from the mock platform step by step.

Units: the simulator's arrays (true pose, map, footprint, sensor mounts) are in centimetres and
radians; the localization's (estimate, particles, observations) in metres and radians, as the two
modules report them. Nothing is converted on the way in, so a recording holds exactly what the
run produced.
"""

from __future__ import annotations

import csv
import math
import os
from dataclasses import dataclass, field, fields
from pathlib import Path
from typing import Any, Iterable, Sequence

import numpy as np

from kestrix.viz._deps import require
from kestrix.viz.geometry import Footprint

LINE_SENSOR, DISTANCE_SENSOR = 0, 1
MOTOR_PORTS = 4
ANALOG_PORTS = 6  # the platform's analog ports; a sensor on a higher port reads 0
_NO_ESTIMATE = (math.nan, math.nan, math.nan)
PARTICLE_COLUMNS = ("x_m", "y_m", "heading_rad", "weight")
SURFACE_COLUMNS = ("kind", "forward_cm", "strafe_cm", "detected", "sigma_cm")


class RecordingError(ValueError):
    """A file that is not a readable kestrix recording; the message names the file."""


@dataclass(frozen=True)
class SensorSpec:
    """One sensor attached to the simulated robot: where it sits and what it reports.

    ``forward_cm``/``strafe_cm`` are the mount's body-frame offsets (cm); ``mount_angle_rad`` and
    ``max_range_cm`` describe a distance sensor's ray.
    """

    port: int
    kind: int = LINE_SENSOR
    forward_cm: float = 0.0
    strafe_cm: float = 0.0
    mount_angle_rad: float = 0.0
    max_range_cm: float = 100.0
    name: str = ""

    @property
    def label(self) -> str:
        return self.name or f"port{self.port}"

    def attach(self) -> None:
        """Attaches this sensor to the mock platform's simulated robot."""
        from kestrix import sim

        if self.kind == DISTANCE_SENSOR:
            sim.mock.attach_distance_sensor(self.port, self.forward_cm, self.strafe_cm, self.mount_angle_rad,
                                            self.max_range_cm, self.name)
        else:
            sim.mock.attach_line_sensor(self.port, self.forward_cm, self.strafe_cm, self.name)


def sensors_of(robot: Any) -> list[SensorSpec]:
    """The sensors listed in a ``sim.RobotConfig`` (distance sensors looking straight ahead, 100 cm)."""
    return [SensorSpec(m.analog_port, kind, m.forward_cm, m.strafe_cm, name=m.name)
            for kind, mounts in ((LINE_SENSOR, robot.line_sensors), (DISTANCE_SENSOR, robot.distance_sensors))
            for m in mounts]


def footprint_of(robot: Any) -> Footprint:
    """The footprint of a ``sim.RobotConfig`` (or a default 18 x 18 cm robot for None)."""
    if robot is None:
        return Footprint()
    if isinstance(robot, Footprint):
        return robot
    return Footprint(robot.width_cm, robot.length_cm, robot.rotation_center_forward_cm, robot.rotation_center_strafe_cm)


def map_array(table: Any) -> tuple[np.ndarray, np.ndarray]:
    """A ``WorldMap`` as segment rows (kind, x1, y1, x2, y2, stroke_width_cm) and its (width, height), cm."""
    rows = [(s.kind, s.x1, s.y1, s.x2, s.y2, s.stroke_width_cm) for s in table.segments]
    return np.array(rows, dtype=float).reshape(-1, 6), np.array([table.table_width_cm, table.table_height_cm])


@dataclass(eq=False)
class Recording:
    """One run, sampled per step. Row i of every per-step array belongs to time ``time_s[i]``.

    Ragged data (particle clouds, surface readings of observations) is stored flat with an offset
    array: the rows of sample k are ``particles[particle_offset[k]:particle_offset[k + 1]]``.
    """

    time_s: np.ndarray  # (T,) simulated seconds
    true_pose: np.ndarray  # (T, 3) x_cm, y_cm, theta_rad
    estimate: np.ndarray  # (T, 3) x_m, y_m, heading_rad; NaN without a localization service
    motor_percent: np.ndarray  # (T, 4) signed percent per motor port
    sensor_reading: np.ndarray  # (T, S) analog value per sensor, in ``sensor_port`` order
    wall_contact: np.ndarray  # (T,) bool: the footprint touched a wall in this step
    particle_step: np.ndarray  # (K,) step index of each particle sample
    particle_offset: np.ndarray  # (K + 1,)
    particles: np.ndarray  # (M, 4) x_m, y_m, heading_rad, weight
    observation_time_s: np.ndarray  # (O,)
    observation_pose: np.ndarray  # (O, 3) x_m, y_m, heading_rad
    observation_sigma: np.ndarray  # (O, 3) m, m, rad; inf on an axis that is not measured
    surface_offset: np.ndarray  # (O + 1,)
    surface: np.ndarray  # (Q, 5) kind, forward_cm, strafe_cm, detected, sigma_cm
    map_segments: np.ndarray  # (G, 6) kind, x1, y1, x2, y2, stroke_width_cm
    table_size_cm: np.ndarray  # (2,) width, height
    footprint: np.ndarray  # (4,) width_cm, length_cm, rotation_center_forward_cm, rotation_center_strafe_cm
    sensor_port: np.ndarray  # (S,)
    sensor_kind: np.ndarray  # (S,) 0 line, 1 distance
    sensor_mount: np.ndarray  # (S, 4) forward_cm, strafe_cm, mount_angle_rad, max_range_cm
    sensor_name: np.ndarray = field(default_factory=lambda: np.array([], dtype=str))  # (S,) labels

    @property
    def steps(self) -> int:
        return len(self.time_s)

    @property
    def duration_s(self) -> float:
        return float(self.time_s[-1] - self.time_s[0]) if self.steps else 0.0

    @property
    def has_estimate(self) -> bool:
        return bool(np.isfinite(self.estimate).any())

    def footprint_shape(self) -> Footprint:
        return Footprint(*(float(v) for v in self.footprint))

    def sensor_specs(self) -> list[SensorSpec]:
        return [SensorSpec(int(port), int(kind), *(float(v) for v in mount), name=str(name))
                for port, kind, mount, name in zip(self.sensor_port, self.sensor_kind, self.sensor_mount, self.sensor_name)]

    def particles_of(self, sample: int) -> np.ndarray:
        """Particle rows (x_m, y_m, heading_rad, weight) of particle sample ``sample``."""
        return self.particles[self.particle_offset[sample]:self.particle_offset[sample + 1]]

    def surface_of(self, observation: int) -> np.ndarray:
        return self.surface[self.surface_offset[observation]:self.surface_offset[observation + 1]]

    def step_at(self, time_s: float) -> int:
        """Index of the last step at or before ``time_s`` (the first step for earlier times)."""
        return max(int(np.searchsorted(self.time_s, time_s, side="right")) - 1, 0)

    def arrays(self) -> dict[str, np.ndarray]:
        return {f.name: getattr(self, f.name) for f in fields(self)}

    def same_as(self, other: Recording) -> bool:
        """Exact equality of every array (NaN equals NaN; dtypes and shapes must match)."""
        mine, theirs = self.arrays(), other.arrays()
        return all(mine[name].dtype == theirs[name].dtype and mine[name].shape == theirs[name].shape
                   and np.array_equal(mine[name], theirs[name], equal_nan=mine[name].dtype.kind == "f")
                   for name in mine)

    def save_npz(self, path: str | os.PathLike[str]) -> Path:
        path = check_output_path(path)
        with open(path, "wb") as stream:
            np.savez_compressed(stream, **self.arrays())
        return path

    @classmethod
    def load_npz(cls, path: str | os.PathLike[str]) -> Recording:
        try:
            with np.load(Path(path), allow_pickle=False) as data:
                missing = [f.name for f in fields(cls) if f.name not in data]
                if missing:
                    raise RecordingError(f"{path}: not a kestrix recording (missing arrays {', '.join(missing)})")
                return cls(**{f.name: data[f.name] for f in fields(cls)})
        except (RecordingError, FileNotFoundError):
            raise
        except Exception as error:  # a damaged archive fails in zipfile, numpy or pickle guards
            raise RecordingError(f"{path}: not a readable .npz recording ({type(error).__name__}: {error})") from error

    def save_csv(self, path: str | os.PathLike[str]) -> Path:
        """The per-step table (time, true pose, estimate, motors, sensors, wall contact) as CSV."""
        path = check_output_path(path)
        labels = [str(name) for name in self.sensor_name]
        header = (["time_s", "true_x_cm", "true_y_cm", "true_theta_rad", "est_x_m", "est_y_m", "est_heading_rad"]
                  + [f"motor{port}_percent" for port in range(MOTOR_PORTS)] + labels + ["wall_contact"])
        with open(path, "w", newline="") as stream:
            writer = csv.writer(stream)
            writer.writerow(header)
            for i in range(self.steps):
                writer.writerow([repr(float(self.time_s[i])), *map(repr, self.true_pose[i].tolist()),
                                 *map(repr, self.estimate[i].tolist()), *self.motor_percent[i].tolist(),
                                 *self.sensor_reading[i].tolist(), int(self.wall_contact[i])])
        return path


def check_output_path(path: str | os.PathLike[str]) -> Path:
    """The path, once its directory is known to exist and take files; otherwise a clear error naming it."""
    path = Path(path)
    folder = path.parent if str(path.parent) else Path(".")
    if not folder.exists():
        raise FileNotFoundError(f"cannot write {path}: the directory {folder} does not exist")
    if not folder.is_dir():
        raise NotADirectoryError(f"cannot write {path}: {folder} is not a directory")
    if path.is_dir():
        raise IsADirectoryError(f"cannot write {path}: it is a directory")
    if not os.access(folder, os.W_OK | os.X_OK):
        raise PermissionError(f"cannot write {path}: the directory {folder} is not writable")
    return path


class Recorder:
    """Samples a run on the mock platform, one call per step, and saves it.

    Call :meth:`sample` once per simulated step (after ``sim.mock.tick``), or hand the recorder to
    ``kestrix.testing.LockstepRunner.run`` as a callback; give observations to :meth:`observe`
    instead of the service's ``observe`` (it forwards them). A recording path
    given here is checked at once, so a run does not start towards a folder that is not there.

    ``particles_every`` samples the cloud every so many steps (0: never); ``max_particles`` keeps at
    most that many particles per sample (an even stride through the cloud, weights as they are).

    As a runner callback the recorder takes motor commands and analog readings from a native
    ``sim.mock.IoTape`` that samples them at every tick from the recorder's creation on, so a
    step costs it almost nothing; the runner ticks the world exactly once per step, and nothing
    else may tick it during the run. By hand, :meth:`sample` reads them with
    ``sim.mock.motor_commands`` and ``sim.mock.read_analogs``; with auto-tick enabled such a read
    advances the simulator like any hardware read does.
    """

    def __init__(self, table: Any, robot: Any = None, sensors: Sequence[SensorSpec] | None = None,
                 service: Any = None, *, particles_every: int = 10, max_particles: int = 64,
                 path: str | os.PathLike[str] | None = None):
        from kestrix import sim

        if particles_every < 0 or max_particles < 1:
            raise ValueError(f"particles_every must be >= 0 and max_particles >= 1, "
                             f"got {particles_every} and {max_particles}")
        self.path = check_output_path(path) if path is not None else None
        if self.path is not None and self.path.suffix.lower() not in SAVERS:
            raise ValueError(f"cannot record to {self.path}: use a name ending in {', '.join(SAVERS)}")
        if self.path is not None and self.path.suffix.lower() == ".mcap":
            require("mcap", f"Recording to {self.path}")  # before the run, not after it
        self.service = service
        self.particles_every, self.max_particles = particles_every, max_particles
        self.sensors = list(sensors if sensors is not None else (sensors_of(robot) if robot is not None else []))
        for sensor in self.sensors:
            if not 0 <= sensor.port <= 255:
                raise ValueError(f"sensor {sensor.label!r}: analog port {sensor.port} is not a port number (0 to 255)")
        self._segments, self._table_size = map_array(table)
        self._footprint = footprint_of(robot)
        self._pose, self._motor_commands = sim.mock.pose, sim.mock.motor_commands
        self._read_analogs, self._wall_contact = sim.mock.read_analogs, sim.mock.wall_contact
        self._estimate = service.get_pose if service is not None else None
        self._cloud_every = particles_every if service is not None else 0
        self._checkpoint_every = self._cloud_every or 10
        self._mode: str | None = None  # "hand" (sample()) or "runner" (a LockstepRunner callback)
        self._times: list[float] = []  # simulated time of every sample
        # By hand: per sample the motors, all six analog ports, true pose, estimate and wall contact.
        self._hand_rows: list[tuple] = []
        # As a callback: the tape sample of every step; the runner's Run has pose, estimate and contact.
        self._tape = sim.mock.IoTape()
        self._tape_rows: list[int] = []
        self._tape_base = 0  # tape sample of the current run's step 0
        self._last_step = 0
        self._cloud_steps: list[int] = []
        self._clouds: list[np.ndarray] = []
        self._observations: list[tuple[float, tuple, tuple, list[tuple]]] = []

    def __call__(self, step: int, time_s: float) -> None:
        """Per-step callback of ``kestrix.testing.LockstepRunner``.

        Only the step's time and, every ``particles_every`` samples, the cloud are taken here;
        :meth:`recording` completes the rows from the tape and from the runner's ``Run``.
        """
        if step <= self._last_step or self._mode is None:
            self._start_run(step)
        self._last_step = step
        times = self._times
        if len(times) % self._checkpoint_every == 0:
            self._checkpoint(step, len(times))
        times.append(time_s)
        self._tape_rows.append(self._tape_base + step)

    def _checkpoint(self, step: int, sample: int) -> None:
        """Every few steps: the cloud when due, and a check that the runner alone ticks the world."""
        if len(self._tape) != self._tape_base + step + 1:
            raise RuntimeError(f"the world was ticked {len(self._tape) - 1 - self._tape_base} times in {step} steps of "
                               f"this run: a Recorder used as a LockstepRunner callback needs exactly one tick per "
                               f"step, by the runner (record by hand with sample() otherwise)")
        if self._cloud_every and sample % self._cloud_every == 0:
            self._sample_cloud(sample)

    def _start_run(self, step: int) -> None:
        self._set_mode("runner")
        # The runner ticks once per step and calls back after the tick: the tape's newest sample is this step's.
        self._tape_base = len(self._tape) - 1 - step

    def _set_mode(self, mode: str) -> None:
        if self._mode is None:
            self._mode = mode
            if mode == "hand":
                self._tape.stop()
        elif self._mode != mode:
            raise RuntimeError("a Recorder samples either by hand (sample()) or as a LockstepRunner callback, "
                               "not both in one recording")

    @property
    def steps(self) -> int:
        """Number of steps sampled so far."""
        return len(self._times)

    def sample(self, time_s: float) -> None:
        """Records the platform's state at simulated time ``time_s`` (seconds)."""
        # One flat tuple per step, from functions looked up once: this runs on every step of a run.
        if self._mode != "hand":
            self._set_mode("hand")
        truth = self._pose()
        step = len(self._times)
        if self._estimate is None:
            estimate = _NO_ESTIMATE
        else:
            pose = self._estimate()
            estimate = (pose.x, pose.y, pose.heading)
            if self._cloud_every and step % self._cloud_every == 0:
                self._sample_cloud(step)
        self._times.append(time_s)
        self._hand_rows.append((*self._motor_commands(), *self._read_analogs(),
                                truth.x, truth.y, truth.theta, *estimate, self._wall_contact()))

    def _sample_cloud(self, step: int) -> None:
        cloud = self.service.particles(self.max_particles)
        if len(cloud):
            self._cloud_steps.append(step)
            self._clouds.append(cloud)

    def observe(self, observation: Any, time_s: float | None = None) -> None:
        """Records an observation (at ``time_s``, else the last sampled time) and gives it to the service."""
        if time_s is None:
            time_s = self._times[-1] if self._times else 0.0
        surface = [(int(m.kind), m.forward_cm, m.strafe_cm, float(m.detected), m.sigma_cm)
                   for m in observation.surface_measurements]
        pose = observation.pose
        self._observations.append((time_s, (pose.x, pose.y, pose.heading), tuple(observation.sigma), surface))
        if self.service is not None:
            self.service.observe(observation)

    def recording(self, run: Any = None) -> Recording:
        """The samples so far as a :class:`Recording`.

        A recorder that ran as a ``LockstepRunner`` callback needs that run's ``Run`` here: its
        true pose, estimate and wall contact fill the rows.
        """
        times = np.array(self._times, dtype=float)
        if self._mode == "runner":
            motors, analog = self._tape_samples()
            rows = np.column_stack([times, motors, analog, _run_columns(run, times)])
        else:
            # Every value of a row is exact in float64 (float32 poses, small integers, flags).
            rows = np.column_stack([times, np.array(self._hand_rows, dtype=float).reshape(len(times), 17)])
        motors_end = 1 + MOTOR_PORTS
        sampled = motors_end + ANALOG_PORTS
        clouds = self._clouds
        surfaces = [row for *_, surface in self._observations for row in surface]
        return Recording(
            time_s=times,
            true_pose=rows[:, sampled:sampled + 3].copy(),
            estimate=rows[:, sampled + 3:sampled + 6].copy(),
            motor_percent=rows[:, 1:motors_end].astype(np.int32),
            sensor_reading=_sensor_columns(rows[:, motors_end:sampled], self.sensors),
            wall_contact=rows[:, -1].astype(bool),
            particle_step=np.array(self._cloud_steps, dtype=np.int64),
            particle_offset=offsets(len(cloud) for cloud in clouds),
            particles=np.concatenate(clouds) if clouds else np.zeros((0, 4)),
            observation_time_s=np.array([o[0] for o in self._observations], dtype=float),
            observation_pose=np.array([o[1] for o in self._observations], dtype=float).reshape(-1, 3),
            observation_sigma=np.array([o[2] for o in self._observations], dtype=float).reshape(-1, 3),
            surface_offset=offsets(len(o[3]) for o in self._observations),
            surface=np.array(surfaces, dtype=float).reshape(-1, 5),
            map_segments=self._segments,
            table_size_cm=self._table_size,
            footprint=self._footprint.as_array(),
            sensor_port=np.array([s.port for s in self.sensors], dtype=np.int64),
            sensor_kind=np.array([s.kind for s in self.sensors], dtype=np.int64),
            sensor_mount=np.array([(s.forward_cm, s.strafe_cm, s.mount_angle_rad, s.max_range_cm)
                                   for s in self.sensors], dtype=float).reshape(-1, 4),
            sensor_name=np.array([s.label for s in self.sensors], dtype=str),
        )

    def _tape_samples(self) -> tuple[np.ndarray, np.ndarray]:
        """Motor commands and analog readings of every recorded step, from the tape."""
        index = np.array(self._tape_rows, dtype=np.int64)
        taped = len(self._tape)
        if len(index) and (index.min() < 0 or index.max() >= taped):
            raise RuntimeError(f"the recorder's {len(index)} steps do not match the {taped} ticks on its tape: as a "
                               f"LockstepRunner callback it needs the world ticked exactly once per step, by the "
                               f"runner alone (record by hand with sample() otherwise)")
        return self._tape.motor_percent[index], self._tape.analog[index]

    def save(self, path: str | os.PathLike[str] | None = None, run: Any = None) -> Path:
        """Writes the recording to ``path`` (or the path given at construction): .mcap, .npz or .csv.

        ``run``: the runner's ``Run`` when the recorder was a ``LockstepRunner`` callback.
        """
        target = check_output_path(path) if path is not None else self.path
        if target is None:
            raise ValueError("Recorder.save needs a path (none was given at construction)")
        return save(self.recording(run), target)


def _sensor_columns(analog: np.ndarray, sensors: Sequence[SensorSpec]) -> np.ndarray:
    """Each sensor's column of the (T, 6) analog readings, in sensor order; 0 for a port above 5."""
    columns = [analog[:, s.port] if 0 <= s.port < ANALOG_PORTS else np.zeros(len(analog)) for s in sensors]
    return np.column_stack(columns).astype(np.int32) if columns else np.zeros((len(analog), 0), dtype=np.int32)


def _run_columns(run: Any, times: np.ndarray) -> np.ndarray:
    """True pose, estimate and wall contact of a runner's Run for the steps sampled at ``times``."""
    if run is None:
        raise ValueError("this Recorder ran as a LockstepRunner callback: pass the Run that the runner returned, "
                         "recorder.recording(run) or recorder.save(path, run=run)")
    steps = np.rint(times / run.dt_s).astype(np.int64)  # row k of a Run is the state after step k
    if len(steps) and (steps.max() >= len(run.time_s) or not np.array_equal(run.time_s[steps], times)):
        raise ValueError(f"the Run given does not match the recorded steps ({len(times)} steps sampled, "
                         f"run of {run.steps} steps of {run.dt_s} s)")
    return np.column_stack([run.true_pose[steps], run.estimate[steps], run.wall_contact[steps]])


def offsets(lengths: Iterable[int]) -> np.ndarray:
    return np.concatenate([[0], np.cumsum(list(lengths), dtype=np.int64)]).astype(np.int64)


def _save_mcap(recording: Recording, path: Path) -> Path:
    from kestrix.viz.mcap_file import write_mcap

    return write_mcap(recording, path)


SAVERS = {".mcap": _save_mcap, ".npz": Recording.save_npz, ".csv": Recording.save_csv}


def save(recording: Recording, path: str | os.PathLike[str]) -> Path:
    """Writes a recording in the format its file name asks for (.mcap, .npz or .csv)."""
    path = check_output_path(path)
    saver = SAVERS.get(path.suffix.lower())
    if saver is None:
        raise ValueError(f"cannot write {path}: use a name ending in {', '.join(SAVERS)}")
    return saver(recording, path)


def load(path: str | os.PathLike[str]) -> Recording:
    """Reads a recording written by :func:`save` (.mcap or .npz)."""
    path = Path(path)
    if path.suffix.lower() == ".npz":
        return Recording.load_npz(path)
    from kestrix.viz.mcap_file import read_mcap

    return read_mcap(path)
