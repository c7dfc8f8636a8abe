"""Playing a robot recording back through the same program and localization, in lockstep.

``ReplayPlatform(recording)`` stands in for the robot. It is a platform object like
``kestrix.sim.Platform`` (its ``platform``) and is selected the same way: inside
``with replay.active():`` the hal calls of this thread, and of the IMU and odometry bridges built
there (a localization service's, read by its worker thread too), are answered from the recording.
Other threads, and blocks of other platforms nested inside, reach their own platforms, so a
replay runs beside a simulated robot or another replay in the same process. Each input call
(an analog read, an odometry snapshot, ...) gets the next recorded value; each output (a motor
write, a kinematics row, an observation) is compared bit for bit with the next recorded one and
kept from the robot. The first call that differs in kind, port, argument or value ends the
replay; ``run`` then reports it as a ``Divergence`` rather than raising from inside the program.

Time is the recording's: ``time_s`` is the recorded time of the last call served, seconds from
the first recorded call. Nothing waits for it, so a replay runs as fast as the program allows.

A recording of several robots is replayed one robot at a time, ``ReplayPlatform(path, robot="blue")``,
or all of them with ``ReplayPlatform.of_robots(path)``: one replay per robot, each on its own
platform, so the robots' programs run side by side as they did in the arena.
"""

from __future__ import annotations

import math
import os
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from typing import Any

import numpy as np

from kestrix import hal, sim
from kestrix.replay import calibration, events, observations
from kestrix.replay.events import Call
from kestrix.replay.files import HalRecording, read_recording, read_robot_recordings
from kestrix.testing.runner import _program_step

__all__ = ["Divergence", "ReplayPlatform", "ReplayReport"]

# Calls a localization tick makes; when the recording holds one of these next, the replay ticks the service.
_LOCALIZATION_INPUTS = (Call.ODOMETRY_READ, Call.IMU_HEADING)


@dataclass(frozen=True)
class Divergence:
    """The first call where the replayed program parted from its recording."""

    index: int
    """Position of the call in the recording (0 for the first)."""
    step: int
    """Program step in which it happened (1 for the first; 0 before any step)."""
    time_s: float
    """Recorded time of that call, seconds from the first recorded call (of the last one at the end)."""
    call: str
    """The call the replayed program made there (``Motor(0).set_speed()``, ...)."""
    recorded: str
    """What the recording holds there, with its values; the end of the recording when it has none."""
    replayed: str
    """What the replayed program did, with its values for an output."""

    def __str__(self) -> str:
        return (f"replay diverged at t={self.time_s:.3f} s (step {self.step}, call {self.index}): the program made "
                f"{self.replayed}; the recording has {self.recorded}")


@dataclass(frozen=True, eq=False)
class ReplayReport:
    """The outcome of a replay."""

    recording: HalRecording
    steps: int
    """Program steps run."""
    consumed: int
    """Recorded calls consumed."""
    divergence: Divergence | None
    estimate: np.ndarray
    """Shape (steps + 1, 3): the localization's estimate x (m), y (m), heading (rad) before the first step
    and after each (its ticks and observations included), as the rows of a lockstep run; NaN without a
    localization service."""
    time_s: np.ndarray
    """Shape (steps + 1,): recorded time after each step, seconds from the first recorded call."""

    @property
    def identical(self) -> bool:
        """Every recorded call was made again, with the same values, and nothing more."""
        return self.divergence is None and self.consumed == len(self.recording.events)

    def estimate_error_cm(self, reference: np.ndarray) -> np.ndarray:
        """Shape (steps + 1,): distance from the estimate to ``reference`` per row, centimetres.

        ``reference`` is (steps + 1, 2 or 3), metres: the estimate of another run of the same match
        (an earlier replay, a lockstep ``Run.estimate``) or the true path in metres.
        """
        reference = np.asarray(reference, dtype=np.float64)
        if reference.ndim != 2 or reference.shape[0] != len(self.estimate) or reference.shape[1] < 2:
            raise ValueError(f"reference must have shape ({len(self.estimate)}, 2 or 3) in metres, one row per "
                             f"replayed row, got {reference.shape}")
        return np.asarray(100.0 * np.hypot(*(self.estimate[:, :2] - reference[:, :2]).T))

    def assert_estimate_near(self, reference: np.ndarray, tolerance_cm: float) -> None:
        """Raises AssertionError naming the first row (its step and recorded time) where the estimate
        is farther than ``tolerance_cm`` from ``reference`` (see ``estimate_error_cm``)."""
        error_cm = self.estimate_error_cm(reference)
        far = np.flatnonzero(~(error_cm <= tolerance_cm))
        if len(far):
            row = int(far[0])
            raise AssertionError(f"{self.recording.path}: the estimate is {error_cm[row]:.2f} cm from the reference "
                                 f"after step {row} (recorded time {self.time_s[row]:.3f} s), more than "
                                 f"{tolerance_cm:g} cm; {len(far)} of {len(error_cm)} rows are")

    def assert_identical(self) -> None:
        """Raises AssertionError with the divergence, or the calls left over, unless ``identical``."""
        if self.divergence is not None:
            raise AssertionError(f"{self.recording.path}: {self.divergence}")
        if self.consumed != len(self.recording.events):
            rest = self.recording.events[self.consumed]
            raise AssertionError(f"{self.recording.path}: the replay stopped after {self.consumed} of "
                                 f"{len(self.recording.events)} recorded calls; next recorded: {events.describe(rest)}")


def _record(data: bytes | None) -> np.void | None:
    return None if data is None else events.records_of(data)[0]


class ReplayPlatform:
    """A recording standing in for the robot; see the module's notes."""

    def __init__(self, recording: HalRecording | str | os.PathLike[str], *, robot: str | None = None) -> None:
        """``robot``: which robot of a recording of several to replay (needed there; ``ValueError``
        for a name the file does not hold). A ``HalRecording`` read already is replayed as it is."""
        if isinstance(recording, HalRecording):
            if robot is not None and robot != recording.robot:
                raise ValueError(f"ReplayPlatform: the recording given holds robot {recording.robot!r}, not {robot!r}")
            self.recording = recording
        else:
            self.recording = read_recording(recording, robot=robot)
        self._native = hal._ReplayTap(self.recording.events.tobytes())
        self._start_ns = int(self.recording.events["time_ns"][0]) if len(self.recording.events) else 0
        whose = f" (robot {self.recording.robot!r})" if self.recording.robot is not None else ""
        self.platform = sim.Platform(f"replay of {self.recording.path}{whose}")
        """The platform object the hal reaches inside ``active()``: every call it gets is answered from
        the recording (it has no world of its own)."""
        self._active = False

    @classmethod
    def of_robots(cls, path: str | os.PathLike[str]) -> dict[str, ReplayPlatform]:
        """One replay per robot of a recording of several robots, by name in recorded order (the
        file is read once). Activate each, build its program inside, and let them take turns with
        ``run(..., max_steps=1)`` for an arena-like lockstep, or run each to its end: every robot's
        calls are served from its own record, so their order among robots does not matter."""
        return {name: cls(recording) for name, recording in read_robot_recordings(path).items()}

    @property
    def cursor(self) -> int:
        """Recorded calls consumed so far."""
        return int(self._native.cursor)

    @property
    def time_s(self) -> float:
        """Recorded time of the last call served, seconds from the first recorded call."""
        cursor = self.cursor
        if cursor == 0:
            return 0.0
        return float(self.recording.events["time_ns"][cursor - 1] - self._start_ns) / 1e9

    @contextmanager
    def active(self) -> Iterator[ReplayPlatform]:
        """A block in which this thread's hal calls are served by this recording, as ``sim.Platform.active()``
        makes a platform current: blocks of other platforms nest inside and outside it, and other threads
        keep theirs. One block at a time per replay (its calls are one sequence)."""
        if self._active:
            raise RuntimeError(f"ReplayPlatform({self.recording.path}): already active")
        with self.platform.active():
            self._native.attach_to_current_platform()
            observations.install()
            calibration.install()
            self._active = True
            try:
                yield self
            finally:
                self._active = False
                observations.uninstall()
                calibration.uninstall()
                self._native.detach_from_platform()

    def divergence(self, step: int = 0) -> Divergence | None:
        """The first call that differed so far, or None."""
        found = self._native.divergence()
        if found is None:
            return None
        index, recorded_data, replayed_data = found
        recorded, replayed = _record(recorded_data), _record(replayed_data)
        assert replayed is not None
        at = min(index, len(self.recording.events) - 1)
        time_s = float(self.recording.events["time_ns"][at] - self._start_ns) / 1e9 if at >= 0 else 0.0
        call, port = int(replayed["call"]), int(replayed["port"])
        shown = events.call_name(call, port) if Call(call).is_input else events.describe(replayed)
        return Divergence(index=int(index), step=step, time_s=time_s, call=events.call_name(call, port),
                          recorded=events.describe(recorded), replayed=shown)

    def _take_observation(self, service: Any) -> None:
        native, taken = self._native, []
        for call in (Call.OBSERVATION, Call.OBSERVATION_SIGMA):
            record = _record(native.take(int(call)))
            if record is None:
                return  # an observation cut short: the divergence or the end of the recording says so
            taken.append(record)
        for call in (Call.OBSERVATION_SURFACE, Call.OBSERVATION_RANGE):
            while (record := _record(native.take(int(call)))) is not None:
                taken.append(record)
        if service is not None:
            observations.original_observe(service, observations.observation_of(taken))

    def run(self, program: object, *, localization: Any = None, max_steps: int | None = None) -> ReplayReport:
        """Runs ``program`` (a callable, or an object with ``step()``) against the recording until it is used up
        or the program parts from it; must be called inside ``active()``.

        Between program steps the replay hands the recorded observations to ``localization`` (an
        observation the program itself makes first thing in its step is therefore reported as a
        divergence: observe outside the step, as the lockstep runner's callbacks do) and ticks it wherever the recording shows its odometry reads; set the
        service up inside ``active()`` as it was set up while recording (same seed), so that its own calls
        line up too. ``max_steps`` bounds the run.
        """
        if not self._active:
            raise RuntimeError("ReplayPlatform.run must be called inside `with platform.active():`")
        # Current for the run even where another platform's block is open inside this one's.
        with self.platform.active():
            return self._run(_program_step(program), localization, max_steps)

    def _run(self, step_program: Callable[[], object], localization: Any, max_steps: int | None) -> ReplayReport:
        # Everything the loop calls is looked up once: this loop is the replay's whole Python overhead.
        native = self._native
        next_call, divergence = native.next_call, native.divergence
        tick = localization.tick if localization is not None else None
        ticked_on = {int(call) for call in _LOCALIZATION_INPUTS} if tick is not None else set()
        observation, no_estimate = int(Call.OBSERVATION), localization is None
        estimates: list[tuple[float, float, float]] = []
        cursors: list[int] = []
        steps = 0
        limit = math.inf if max_steps is None else max_steps
        while steps < limit:
            call = next_call()
            if call == 0:
                break
            before = native.cursor
            if call == observation:
                self._take_observation(localization)
                continue
            if call in ticked_on and tick is not None:
                tick()
                if native.cursor == before and divergence() is None:
                    raise RuntimeError(f"{self.recording.path}: a localization tick made no hal call where the "
                                       f"recording has {events.describe(self.recording.events[before])}")
                continue
            # The state the step starts from is the one the previous step (ticks, observations) left.
            estimates.append(_NO_ESTIMATE if no_estimate else _estimate(localization))
            cursors.append(before)
            steps += 1
            step_program()
            if native.cursor == before and divergence() is None:
                return self._report(steps, estimates, cursors, Divergence(
                    index=before, step=steps, time_s=self.time_s, call="(no call)",
                    recorded=events.describe(self.recording.events[before]), replayed="no hal call in a whole step"),
                    localization)
        return self._report(steps, estimates, cursors, self.divergence(steps), localization)

    def _report(self, steps: int, estimates: list[tuple[float, float, float]], cursors: list[int],
                divergence: Divergence | None, localization: Any) -> ReplayReport:
        estimates.append(_estimate(localization))
        cursors.append(self.cursor)
        estimate = np.array(estimates, dtype=np.float64).reshape(-1, 3)
        # The recorded time of the last call served before each row.
        served = np.asarray(cursors, dtype=np.int64) - 1
        stamps = self.recording.events["time_ns"]
        time_s = np.where(served >= 0, (stamps[np.maximum(served, 0)] - self._start_ns) / 1e9, 0.0) if len(stamps) \
            else np.zeros(len(served))
        estimate.setflags(write=False)
        time_s.setflags(write=False)
        return ReplayReport(recording=self.recording, steps=steps, consumed=self.cursor, divergence=divergence,
                            estimate=estimate, time_s=time_s)


_NO_ESTIMATE = (math.nan, math.nan, math.nan)


def _estimate(service: Any) -> tuple[float, float, float]:
    if service is None:
        return _NO_ESTIMATE
    pose = service.get_pose()
    return (pose.x, pose.y, pose.heading)
