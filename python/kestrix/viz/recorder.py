"""The recorder: samples a run on the mock platform step by step, and saves it even when the run fails."""

from __future__ import annotations

import math
import os
from pathlib import Path
from types import TracebackType
from typing import Any, Mapping, Sequence

import numpy as np

from kestrix.viz.files import check_recording_path, save
from kestrix.viz.paths import check_output_path
from kestrix.viz.recording import (
    ANALOG_PORTS, MOTOR_PORTS, Recording, SensorSpec, footprint_of, map_array, offsets, sensors_of,
)

_NO_ESTIMATE = (math.nan, math.nan, math.nan)
# A state row: true pose (cm, cm, rad), estimate (m, m, rad), wall contact, measured odometry pose (cm, cm, rad).
_STATE_COLUMNS = 10


class Recorder:
    """Samples a run on the mock platform, one call per step, and saves it.

    Call :meth:`sample` once per simulated step (after ``sim.mock.tick``), or hand the recorder to
    ``kestrix.testing.LockstepRunner.run`` as a callback; give observations to :meth:`observe`
    instead of the service's ``observe`` (it forwards them). A recording path
    given here is checked at once, so a run does not start towards a folder that is not there.

    ``particles_every`` samples the cloud every so many steps (0: never); ``max_particles`` keeps at
    most that many particles per sample (an even stride through the cloud, weights as they are).
    ``meta`` (texts) goes into the recording's metadata: a run's seed and parameters, say.
    ``encoding`` is that of an .mcap file (see :func:`kestrix.viz.save`).

    A robot with imperfections (``sim.mock.imperfections()``) also gets what its odometry measured
    at every step beside the truth (``Recording.odometry_pose``), and a service with
    ``confidence()`` the whole cloud's covariance at every particle sample
    (``Recording.particle_covariance``).

    As a runner callback the recorder takes motor commands and analog readings from a native
    ``sim.mock.IoTape`` that samples them at every tick from the recorder's creation on, and the
    true pose, estimate and wall contact from the runner's ``Run``, so a step costs it almost
    nothing; the runner ticks the world exactly once per step, and nothing else may tick it
    during the run. By hand, :meth:`sample` reads all of them from the platform
    (``sim.mock.motor_commands`` and ``sim.mock.read_analogs`` among them; with auto-tick enabled
    such a read advances the simulator like any hardware read does).

    Used as a context manager, a run that raises inside the ``with`` block still leaves its
    recording: what was sampled is saved to the recorder's path, marked incomplete, with the
    exception's text in the metadata::

        with viz.Recorder(table, robot, sensors, service, path="run.mcap") as recorder:
            run = runner.run(program, 30.0, localization=service, callbacks=[recorder])
            recorder.save(run=run)
    """

    def __init__(self, table: Any, robot: Any = None, sensors: Sequence[SensorSpec] | None = None,
                 service: Any = None, *, particles_every: int = 10, max_particles: int = 64,
                 path: str | os.PathLike[str] | None = None, encoding: str = "json",
                 meta: Mapping[str, str] | None = None):
        from kestrix import sim

        if particles_every < 0 or max_particles < 1:
            raise ValueError(f"particles_every must be >= 0 and max_particles >= 1, "
                             f"got {particles_every} and {max_particles}")
        # Checked before the run, not after it: the folder, the format and the packages it needs.
        self.path = check_recording_path(path, encoding) if path is not None else None
        self.encoding = encoding
        self.meta = {**_imperfection_meta(sim), **{str(key): str(value) for key, value in (meta or {}).items()}}
        self.service = service
        self.particles_every, self.max_particles = particles_every, max_particles
        self.sensors = list(sensors if sensors is not None else (sensors_of(robot) if robot is not None else []))
        for sensor in self.sensors:
            if not 0 <= sensor.port <= 255:
                raise ValueError(f"sensor {sensor.label!r}: analog port {sensor.port} is not a port number (0 to 255)")
        self._segments, self._table_size = map_array(table)
        self._footprint = footprint_of(robot)
        self._pose, self._motor_commands, self._odometry_pose = sim.mock.pose, sim.mock.motor_commands, sim.mock.odometry_pose
        self._read_analogs, self._wall_contact = sim.mock.read_analogs, sim.mock.wall_contact
        self._estimate = service.get_pose if service is not None else None
        self._cloud_every = particles_every if service is not None else 0
        self._checkpoint_every = self._cloud_every or 10
        self._mode: str | None = None  # where motors and analogs come from: "hand" (reads) or "runner" (the tape)
        self._failure: str | None = None  # the exception that stopped the run, as text
        self._times: list[float] = []  # simulated time of every sample
        self._states: list[tuple] = []  # by hand, per sample: true pose, estimate, wall contact
        self._failed_run_rows: Any = None  # as a callback: the state rows of a run that raised, from its runner
        self._hand_io: list[tuple] = []  # by hand, per sample: the four motors and the six analog ports
        self._tape = sim.mock.IoTape()  # as a callback: the tape sample of each step
        self._tape_rows: list[int] = []
        self._tape_base = 0  # tape sample of the current run's step 0
        self._last_step = 0
        self._cloud_steps: list[int] = []
        self._clouds: list[np.ndarray] = []
        self._confidence = getattr(service, "confidence", None)  # a service without one records no covariance
        self._covariances: list[np.ndarray] = []
        self._observations: list[tuple[float, tuple, tuple, list[tuple]]] = []

    def __call__(self, step: int, time_s: float) -> None:
        """Per-step callback of ``kestrix.testing.LockstepRunner``: samples the step just ticked."""
        if step <= self._last_step or self._mode is None:
            self._start_run(step)
        self._last_step = step
        sample = len(self._times)
        if sample % self._checkpoint_every == 0:
            self._checkpoint(step, sample)
        self._times.append(time_s)
        self._tape_rows.append(self._tape_base + step)

    def _state(self) -> tuple:
        truth, measured = self._pose(), self._odometry_pose()
        odometry = (measured.x, measured.y, measured.theta)
        if self._estimate is None:
            return truth.x, truth.y, truth.theta, *_NO_ESTIMATE, self._wall_contact(), *odometry
        pose = self._estimate()
        return truth.x, truth.y, truth.theta, pose.x, pose.y, pose.heading, self._wall_contact(), *odometry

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
        if self._mode != "hand":
            self._set_mode("hand")
        step = len(self._times)
        if self._cloud_every and step % self._cloud_every == 0:
            self._sample_cloud(step)
        self._times.append(time_s)
        self._states.append(self._state())
        self._hand_io.append((*self._motor_commands(), *self._read_analogs()))

    def _sample_cloud(self, step: int) -> None:
        cloud = self.service.particles(self.max_particles)
        if len(cloud):
            self._cloud_steps.append(step)
            self._clouds.append(cloud)
            if self._confidence is not None:
                self._covariances.append(np.array(self._confidence().covariance, dtype=float).reshape(3, 3))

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

    def stopped_by(self, error: BaseException) -> None:
        """Marks the recording as that of a run that ``error`` stopped (its text goes into the metadata).

        A runner whose run raises returns no ``Run``; the rows it had recorded are still in the
        exception's traceback, and fill the recording's true pose, estimate and wall contact.
        """
        notes = "".join(f"\n{note}" for note in getattr(error, "__notes__", ()))
        self._failure = f"{type(error).__name__}: {error}{notes}"
        if self._mode == "runner":
            self._failed_run_rows = _runner_rows(error.__traceback__)

    def recording(self, run: Any = None) -> Recording:
        """The samples so far as a :class:`Recording`.

        A recorder that ran as a ``LockstepRunner`` callback is checked against that run's
        ``Run``, which it needs here unless the run was stopped by an exception (see
        :meth:`stopped_by`).
        """
        times = np.array(self._times, dtype=float)
        # Every value of a row is exact in float64 (float32 poses, small integers, flags).
        states = np.array(self._states, dtype=float).reshape(-1, _STATE_COLUMNS)
        if self._mode == "runner":
            if run is not None or self._failure is None:
                states = _run_columns(run, times)
            else:
                states = self._failed_run_states()
            motors, analog = self._tape_samples()
        else:
            io = np.array(self._hand_io, dtype=float).reshape(len(times), MOTOR_PORTS + ANALOG_PORTS)
            motors, analog = io[:, :MOTOR_PORTS], io[:, MOTOR_PORTS:]
        clouds = self._clouds
        surfaces = [row for *_, surface in self._observations for row in surface]
        meta = dict(self.meta)
        if self._failure is not None:
            meta.update(complete="false", error=self._failure)
        return Recording(
            time_s=times,
            true_pose=states[:, 0:3].copy(),
            estimate=states[:, 3:6].copy(),
            motor_percent=np.asarray(motors).astype(np.int32),
            sensor_reading=_sensor_columns(np.asarray(analog), self.sensors),
            wall_contact=states[:, 6].astype(bool),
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
            meta=meta,
            odometry_pose=self._odometry_worth_keeping(states[:, 0:3], states[:, 7:10]),
            particle_covariance=(np.array(self._covariances, dtype=float).reshape(-1, 3, 3)
                                 if len(self._covariances) == len(clouds) else np.zeros((0, 3, 3))),
        )

    def _odometry_worth_keeping(self, truth: np.ndarray, odometry: np.ndarray) -> np.ndarray:
        """The measured odometry poses, where they can differ from the truth: for a robot with
        imperfections, or where they do differ; none for an ideal run, whose files stay as they were."""
        known = np.isfinite(odometry).all(axis=1)
        if "imperfections" in self.meta or not np.array_equal(odometry[known], truth[known]):
            return odometry.copy() if known.any() else np.zeros((0, 3))
        return np.zeros((0, 3))

    def _failed_run_states(self) -> np.ndarray:
        """State rows of the samples of a run that raised, from its runner's rows (NaN where it had none)."""
        states = np.full((len(self._times), _STATE_COLUMNS), np.nan)
        rows = self._failed_run_rows
        if rows is None:
            return states
        steps = np.array(self._tape_rows, dtype=np.int64) - self._tape_base  # this run's step of each sample
        known = (steps >= 0) & (steps < len(rows))
        states[known] = rows[steps[known]]
        return states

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

        ``run``: the runner's ``Run`` when the recorder was a ``LockstepRunner`` callback. The file
        at ``path`` is replaced only once the new one is completely written.
        """
        target = check_output_path(path) if path is not None else self.path
        if target is None:
            raise ValueError("Recorder.save needs a path (none was given at construction)")
        return save(self.recording(run), target, encoding=self.encoding)

    def __enter__(self) -> Recorder:
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None) -> None:
        if error is None or isinstance(error, GeneratorExit):
            return
        self.stopped_by(error)
        if self.path is None or not self._times:
            return
        try:
            saved = self.save()
        except Exception as failure:  # the run's own exception matters more: say why nothing was saved
            error.add_note(f"the recording could not be saved to {self.path}: {failure}")
        else:
            error.add_note(f"the {self.steps} steps recorded before this were saved to {saved} (marked incomplete)")


def _imperfection_meta(sim: Any) -> dict[str, str]:
    """The platform's imperfections and their seed as metadata texts; none for an ideal robot, so
    that an ideal run's recording stays as it was."""
    record = sim.mock.imperfections()
    if record.is_ideal:
        return {}
    return {"imperfections": repr(record), "imperfection_seed": str(sim.mock.imperfection_seed())}


def _sensor_columns(analog: np.ndarray, sensors: Sequence[SensorSpec]) -> np.ndarray:
    """Each sensor's column of the (T, 6) analog readings, in sensor order; 0 for a port above 5."""
    columns = [analog[:, s.port] if 0 <= s.port < ANALOG_PORTS else np.zeros(len(analog)) for s in sensors]
    return np.column_stack(columns).astype(np.int32) if columns else np.zeros((len(analog), 0), dtype=np.int32)


def _runner_rows(trace: TracebackType | None) -> np.ndarray | None:
    """The rows (true pose, estimate, wall contact, measured odometry pose per step, from step 0) that a
    LockstepRunner had recorded when its run raised, found in the run's frame of the traceback; None without one."""
    while trace is not None:
        rows = trace.tb_frame.f_locals.get("recorder")
        if all(isinstance(getattr(rows, name, None), list) for name in ("truth", "estimate", "contact")):
            count = min(len(rows.truth), len(rows.estimate), len(rows.contact))
            odometry = getattr(rows, "odometry", None)
            measured = (np.array(odometry[:count], dtype=float).reshape(-1, 3)
                        if isinstance(odometry, list) and len(odometry) >= count else np.full((count, 3), np.nan))
            return np.column_stack([np.array(rows.truth[:count], dtype=float).reshape(-1, 3),
                                    np.array(rows.estimate[:count], dtype=float).reshape(-1, 3),
                                    np.array(rows.contact[:count], dtype=float), measured]).reshape(-1, _STATE_COLUMNS)
        trace = trace.tb_next
    return None


def _run_columns(run: Any, times: np.ndarray) -> np.ndarray:
    """True pose, estimate, wall contact and measured odometry pose of a runner's Run for the steps
    sampled at ``times`` (NaN odometry for a Run made without it)."""
    if run is None:
        raise ValueError("this Recorder ran as a LockstepRunner callback: pass the Run that the runner returned, "
                         "recorder.recording(run) or recorder.save(path, run=run)")
    steps = np.rint(times / run.dt_s).astype(np.int64)  # row k of a Run is the state after step k
    if len(steps) and (steps.max() >= len(run.time_s) or not np.array_equal(run.time_s[steps], times)):
        raise ValueError(f"the Run given does not match the recorded steps ({len(times)} steps sampled, "
                         f"run of {run.steps} steps of {run.dt_s} s)")
    odometry = getattr(run, "odometry_pose", None)
    measured = odometry[steps] if odometry is not None else np.full((len(steps), 3), np.nan)
    return np.column_stack([run.true_pose[steps], run.estimate[steps], run.wall_contact[steps], measured])
