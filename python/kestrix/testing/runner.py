"""Lockstep runner: a robot program, the simulator and the localization on one simulated clock.

Each step of ``dt_s`` seconds runs, in this order and on the caller's thread:

1. the robot program's step (``program()`` or ``program.step()``);
2. ``kestrix.sim.mock.tick(dt_s)``: the process-wide simulated world moves;
3. the localization service's ``tick()``: one iteration of its worker loop (read the odometry,
   predict), when a service is given, as often as its own tick period falls due in simulated
   time (its process noise is per tick of that period). A step as long as the period ticks it
   once; with ``dt_s=0.001`` and a 10 ms period it ticks on every 10th step, with ``dt_s=0.05``
   five times per step. The period comes from ``localization_period_s``, else from the
   service's ``config`` (a ``LocalizationConfig``; services from ``mock_localization`` carry
   theirs); a service that tells neither is ticked once per step;
4. the callbacks, in the order given, as ``callback(step, time_s)``; a callback may return a
   mapping of named numbers that the run records (for example the noisy fix it observed);
5. the record of the step: time, true pose, estimate, wall contact.

Nothing depends on the wall clock, so two runs with the same inputs and seeds give the same
bits, and a run goes as fast as the native code and the Python program allow.
"""

from __future__ import annotations

import math
import numbers
from collections.abc import Callable, Iterable, Mapping
from dataclasses import dataclass, field
from typing import Protocol, runtime_checkable

import numpy as np

from kestrix.localization import LocalizationConfig
from kestrix.sim import LockstepRows, mock

__all__ = ["Callback", "LockstepRunner", "Run", "TickedLocalization", "every"]

Callback = Callable[[int, float], "Mapping[str, float] | None"]
"""Called after each step's ticks with the step number (1 for the first) and the simulated time
in seconds; may return named numbers to record in ``Run.extra``."""

DEFAULT_DT_S = 0.01


class PoseEstimate(Protocol):
    """A pose as the localization reports it: metres and radians (``kestrix.foundation.Pose``)."""

    @property
    def x(self) -> float: ...

    @property
    def y(self) -> float: ...

    @property
    def heading(self) -> float: ...


@runtime_checkable
class TickedLocalization(Protocol):
    """What the runner needs of a localization service: ``kestrix.localization.Localization``
    built with ``autostart=False`` fits."""

    def tick(self) -> None: ...

    def get_pose(self) -> PoseEstimate: ...


def _frozen(array: np.ndarray) -> np.ndarray:
    array.setflags(write=False)
    return array


@dataclass(frozen=True, eq=False)
class Run:
    """One lockstep run as numpy arrays, one row per recorded state.

    Row 0 is the state before the first step (time 0); row i the state after step i.
    The arrays are read-only.
    """

    dt_s: float
    """Simulated seconds per step."""
    time_s: np.ndarray
    """Shape (n,), float64: simulated time of each row, seconds (row i is i * dt_s)."""
    true_pose: np.ndarray
    """Shape (n, 3), float64: the simulator's ground truth x (cm), y (cm), theta (rad), map frame."""
    estimate: np.ndarray
    """Shape (n, 3), float64: the localization estimate x (m), y (m), heading (rad), map frame;
    NaN when the run had no localization service."""
    wall_contact: np.ndarray
    """Shape (n,), bool: a wall stopped, pushed back or deflected the robot in that row's tick
    (turning in place never counts; row 0 is False)."""
    extra: Mapping[str, np.ndarray] = field(default_factory=dict)
    """Shape (n,), float64 per name returned by a callback; NaN in rows where it returned none."""
    odometry_pose: np.ndarray | None = None
    """Shape (n, 3), float64: what the odometry measured, x (cm), y (cm), heading (rad), map frame;
    equal to ``true_pose`` while the robot is ideal. None for runs made without it."""

    @property
    def steps(self) -> int:
        """Number of simulated steps (rows minus one)."""
        return len(self.time_s) - 1

    def position_error_cm(self) -> np.ndarray:
        """Shape (n,): distance between estimate and ground truth per row, centimetres."""
        return np.hypot(self.true_pose[:, 0] - 100.0 * self.estimate[:, 0],
                        self.true_pose[:, 1] - 100.0 * self.estimate[:, 1])

    def arrays(self) -> dict[str, np.ndarray]:
        """Every array by name (extras as ``extra.<name>``), for saving or hashing."""
        named = {"time_s": self.time_s, "true_pose": self.true_pose, "estimate": self.estimate,
                 "wall_contact": self.wall_contact}
        named.update({f"extra.{name}": values for name, values in self.extra.items()})
        return named


def every(steps: int, callback: Callback) -> Callback:
    """``callback`` called on steps ``steps``, ``2 * steps``, ... only (every ``steps * dt_s`` seconds)."""
    if isinstance(steps, bool) or not isinstance(steps, int) or steps < 1:
        raise ValueError(f"every: steps must be a positive whole number, got {steps!r}")

    def on_every_nth_step(step: int, time_s: float) -> Mapping[str, float] | None:
        return callback(step, time_s) if step % steps == 0 else None

    on_every_nth_step.__qualname__ = f"every({steps}, {getattr(callback, '__qualname__', repr(callback))})"
    return on_every_nth_step


def _checked_dt(dt_s: object) -> float:
    if isinstance(dt_s, bool) or not isinstance(dt_s, numbers.Real):
        raise TypeError(f"dt_s must be a number of seconds, got {dt_s!r}")
    # The simulator steps in single precision: a step must stay finite and above 0 there too.
    with np.errstate(over="ignore"):
        single = float(np.float32(dt_s))
    if not math.isfinite(dt_s) or dt_s <= 0 or not 0 < single < math.inf:
        raise ValueError(f"dt_s must be a finite number of seconds greater than 0 (also in single precision), "
                         f"got {dt_s!r}")
    return float(dt_s)


def _step_count(seconds: object, dt_s: float) -> int:
    if isinstance(seconds, bool) or not isinstance(seconds, numbers.Real):
        raise TypeError(f"seconds must be a number, got {seconds!r}")
    if not math.isfinite(seconds) or seconds <= 0:
        raise ValueError(f"seconds must be a finite number greater than 0, got {seconds!r}")
    # Whole steps covering `seconds`; a millionth of a step absorbs the rounding of seconds / dt.
    return max(1, math.ceil(float(seconds) / dt_s - 1e-6))


def _program_step(program: object) -> Callable[[], object]:
    step = getattr(program, "step", None)
    if callable(step):
        return step
    if callable(program):
        return program
    raise TypeError(f"program must be callable or have a step() method, got {type(program).__name__}")


def _checked_service(localization: object) -> TickedLocalization | None:
    if localization is None or isinstance(localization, TickedLocalization):
        return localization
    raise TypeError("localization must have tick() and get_pose() (a Localization built with autostart=False), "
                    f"got {type(localization).__name__}")


def _service_period_s(service: TickedLocalization | None, period_s: object) -> float | None:
    """The service's tick period in seconds, or None when it is ticked once per step."""
    if period_s is not None:
        if isinstance(period_s, bool) or not isinstance(period_s, numbers.Real):
            raise TypeError(f"localization_period_s must be a number of seconds, got {period_s!r}")
        if not math.isfinite(period_s) or period_s <= 0:
            raise ValueError(f"localization_period_s must be a finite number of seconds greater than 0, "
                             f"got {period_s!r}")
        return float(period_s) if service is not None else None
    config = getattr(service, "config", None)
    if not isinstance(config, LocalizationConfig):
        return None
    if config.tick_period_ms <= 0:
        raise ValueError(f"the localization's config.tick_period_ms must be at least 1 ms to tick it in simulated "
                         f"time, got {config.tick_period_ms}")
    return config.tick_period_ms / 1000.0


def _ticks_due(dt_s: float, period_s: float | None) -> Callable[[int], int] | None:
    """Number of service ticks due by the end of a step, or None when that is the step number."""
    if period_s is None:
        return None
    ticks_per_step = dt_s / period_s
    if ticks_per_step == 1.0:
        return None
    # A millionth of a tick absorbs the rounding of step * dt / period, as in _step_count.
    return lambda step: math.floor(step * ticks_per_step + 1e-6)


def _checked_callbacks(callbacks: Iterable[Callback]) -> list[Callback]:
    checked = list(callbacks)
    for callback in checked:
        if not callable(callback):
            raise TypeError(f"callbacks must be callables taking (step, time_s), got {callback!r}")
    return checked


class _Recorder:
    """Collects what callbacks return, as (row, number) pairs per name."""

    def __init__(self, steps: int) -> None:
        self.steps = steps
        self.extra: dict[str, list[tuple[int, float]]] = {}
        # Filled only when a run raises (keep_rows_of_failed_run).
        self.truth: list[list[float]] = []
        self.estimate: list[list[float]] = []
        self.contact: list[bool] = []
        self.odometry: list[list[float]] = []

    def add_extra(self, row: int, values: object, source: Callback) -> None:
        if not isinstance(values, Mapping):
            raise TypeError(f"callback {getattr(source, '__qualname__', source)!r} returned "
                            f"{type(values).__name__}; expected None or a mapping of names to numbers")
        for name, value in values.items():
            try:
                number = float(value)
            except (TypeError, ValueError):
                raise TypeError(f"callback value {name!r} must be a number, got {value!r}") from None
            self.extra.setdefault(str(name), []).append((row, number))

    def keep_rows_of_failed_run(self, rows: _Rows) -> None:
        """The rows recorded before a run raised, as lists ``truth``, ``estimate``, ``contact`` and
        ``odometry``: ``kestrix.viz.Recorder.stopped_by`` finds them on this object in the run's frame."""
        count = rows.filled()
        self.truth = rows.true_pose[:count].tolist()
        self.estimate = rows.estimate[:count].tolist()
        self.contact = rows.wall_contact[:count].tolist()
        self.odometry = rows.odometry_pose[:count].tolist()

    def extra_columns(self, rows: int | None = None) -> dict[str, np.ndarray]:
        """One column a name, NaN where no callback gave it, over every row of the run (steps + 1) or
        the first ``rows`` of a run that stopped early (values given for a later row go with it)."""
        rows = self.steps + 1 if rows is None else rows
        extra = {}
        for name, samples in self.extra.items():
            column = np.full(rows, np.nan)
            for row, number in samples:
                if row < rows:
                    column[row] = number
            extra[name] = _frozen(column)
        return extra


class _Rows:
    """The run's arrays, preallocated; ``record(row)`` fills row ``row`` in one native call."""

    def __init__(self, steps: int, get_estimate: Callable[[], PoseEstimate] | None) -> None:
        rows = steps + 1
        self.true_pose = np.empty((rows, 3))
        self.odometry_pose = np.empty((rows, 3))
        self.estimate = np.empty((rows, 3))
        self.wall_contact = np.empty(rows, dtype=bool)
        self._native = LockstepRows(self.true_pose, self.odometry_pose, self.estimate, self.wall_contact, get_estimate)
        self.record = self._native.record

    def filled(self) -> int:
        """Rows recorded so far (one past the highest)."""
        return self._native.filled

    def run(self, dt_s: float, extra: dict[str, np.ndarray]) -> Run:
        return Run(
            dt_s=dt_s,
            time_s=_frozen(np.arange(len(self.true_pose), dtype=np.float64) * dt_s),
            true_pose=_frozen(self.true_pose),
            estimate=_frozen(self.estimate),
            wall_contact=_frozen(self.wall_contact),
            extra=extra,
            odometry_pose=_frozen(self.odometry_pose),
        )


class LockstepRunner:
    """Runs a robot program against the process-wide mock platform in simulated time.

    ``dt_s`` is the simulated step in seconds (default 0.01, the localization's default tick
    period). The world must be attached first (``sim.mock.configure``, or the ``kestrix_world``
    fixture). A run turns the platform's auto-tick off: only the runner advances the world.
    """

    def __init__(self, dt_s: float = DEFAULT_DT_S) -> None:
        self._dt_s = _checked_dt(dt_s)

    @property
    def dt_s(self) -> float:
        """Simulated seconds per step."""
        return self._dt_s

    def __repr__(self) -> str:
        return f"LockstepRunner(dt_s={self._dt_s!r})"

    def run(self, program: object, seconds: float, *, localization: TickedLocalization | None = None,
            callbacks: Iterable[Callback] = (), localization_period_s: float | None = None,
            seed: int | None = None) -> Run:
        """Runs ``program`` for ``seconds`` of simulated time (rounded up to whole steps).

        ``program`` is a callable without arguments or an object with a ``step()`` method; it
        talks to the robot through ``kestrix.hal`` as it would on the real robot. The
        ``localization`` service is ticked at its own period in simulated time:
        ``localization_period_s`` seconds when given, else its ``config.tick_period_ms`` when it
        carries a ``LocalizationConfig`` (as services from ``mock_localization`` do), else once
        per step. Bad arguments raise before anything moves. When the program, a tick or a
        callback raises, the run stops, the mock platform is detached and the exception
        propagates with a note saying at which simulated time and in which part of the step it
        happened.

        ``seed``, when given, applies the platform's imperfections (``sim.mock.imperfections()``)
        afresh with that seed before the first step, so each run of a series draws its own
        noise and a run repeated with its seed gives the same bits. ``Run.odometry_pose`` holds
        what the odometry measured at every step beside the true pose.
        """
        step_program = _program_step(program)
        steps = _step_count(seconds, self._dt_s)
        service = _checked_service(localization)
        ticks_due = _ticks_due(self._dt_s, _service_period_s(service, localization_period_s))
        checked_callbacks = _checked_callbacks(callbacks)
        if not mock.has_sim():
            raise RuntimeError("no simulated world is attached to the mock platform: call kestrix.sim.mock.configure "
                               "first (or use the kestrix_world fixture)")
        if seed is not None:
            if isinstance(seed, bool) or not isinstance(seed, numbers.Integral) or not 0 <= seed < 2**64:
                raise ValueError(f"seed must be an integer in [0, 2**64), got {seed!r}")
            mock.set_imperfections(mock.imperfections(), int(seed))
        mock.enable_auto_tick(False)
        recorder = _Recorder(steps)
        rows = _Rows(steps, service.get_pose if service is not None else None)
        try:
            self._loop(recorder, rows.record, step_program, service, ticks_due, checked_callbacks)
        except BaseException:
            recorder.keep_rows_of_failed_run(rows)
            raise
        return rows.run(self._dt_s, recorder.extra_columns())

    def _loop(self, recorder: _Recorder, record: Callable[[int], None], step_program: Callable[[], object],
              service: TickedLocalization | None, ticks_due: Callable[[int], int] | None,
              callbacks: list[Callback]) -> None:
        dt_s = self._dt_s
        # Everything the loop calls is looked up once: this loop is the run's whole Python overhead.
        # A step's record (true pose, odometry, estimate, wall contact) is one native call.
        tick_world = mock.tick
        tick_service = service.tick if service is not None else None
        labelled = [(callback, f"callback {getattr(callback, '__qualname__', callback)!r}") for callback in callbacks]

        step, part, service_ticks = 0, "recording", 0
        try:
            record(0)
            for step in range(1, recorder.steps + 1):
                part = "robot program"
                step_program()
                part = "sim.mock.tick"
                tick_world(dt_s)
                if tick_service is not None:
                    part = "localization tick"
                    if ticks_due is None:
                        tick_service()
                    else:
                        due = ticks_due(step)
                        while service_ticks < due:
                            tick_service()
                            service_ticks += 1
                time_s = step * dt_s
                for callback, part in labelled:
                    values = callback(step, time_s)
                    if values is not None:
                        recorder.add_extra(step, values, callback)
                part = "recording"
                record(step)
        except BaseException as error:
            mock.detach()
            # The program runs at the start of the step; everything after it at the step's end.
            time_s = (step - 1 if part == "robot program" else step) * dt_s
            error.add_note(f"lockstep run stopped at simulated time {time_s:.3f} s (step {step} of {recorder.steps}, "
                           f"dt {dt_s} s) in the {part}; the mock platform was detached")
            raise
