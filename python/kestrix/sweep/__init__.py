"""Sweeps: a robot program evaluated over a table of scenarios, one process per run.

``run_sweep(program, scenarios)`` runs ``program(scenario)`` once per scenario, each in a fresh
process (local process pool by default, or a Ray cluster with ``backend="ray"``, extra
``kestrix[distributed]``), and returns one ``RunRow`` per scenario: the scenario, the figures
the program's scoring function returned, wall time and errors. A run that raises, hangs past
``timeout_s`` or kills its process is a failed row with its seed; the sweep goes on. With
``output=`` the rows are kept on disk as the runs finish and written as a CSV file at the end.
SIGINT, SIGTERM or SIGHUP end a sweep early: no further run starts, the running ones are
ended, the finished rows are written and ``SweepInterrupted`` (a ``SystemExit`` with status
128 + the signal's number) is raised. The same from the command line:
``python -m kestrix.sweep --help``.
"""

from __future__ import annotations

import os
import sys
import time
from collections.abc import Callable, Sequence

from kestrix.sweep.interrupt import StopRequest, SweepInterrupted
from kestrix.sweep.output import OutputError, ResultFile
from kestrix.sweep.program import Program, ProgramError, execute, resolve
from kestrix.sweep.results import RunRow, SweepResult, table_of
from kestrix.sweep.scenarios import Scenario, ScenarioError, load_scenarios, scenarios_from_rows, with_seeds

__all__ = [
    "BACKENDS",
    "OutputError",
    "Program",
    "ProgramError",
    "RunRow",
    "Scenario",
    "ScenarioError",
    "SweepInterrupted",
    "SweepResult",
    "execute",
    "load_scenarios",
    "run_sweep",
    "scenarios_from_rows",
    "with_seeds",
]

BACKENDS = ("local", "ray")


def _checked(workers: int | None, timeout_s: float, backend: str) -> int:
    if backend not in BACKENDS:
        raise ValueError(f"backend must be one of {', '.join(BACKENDS)}, got {backend!r}")
    if not timeout_s > 0:
        raise ValueError(f"timeout_s must be positive, got {timeout_s!r}")
    count = (os.cpu_count() or 1) if workers is None else workers
    if count < 1:
        raise ValueError(f"workers must be at least 1, got {count}")
    return count


class _NoBar:
    def set_postfix(self, **_: object) -> None: ...
    def update(self, _: int) -> None: ...
    def close(self) -> None: ...


def _progress_bar(total: int, wanted: bool):  # noqa: ANN202 - a tqdm bar or a stand-in
    """A tqdm bar on standard error; a silent stand-in when not wanted or tqdm is missing."""
    if wanted:
        try:
            from tqdm import tqdm
        except ImportError:
            print("kestrix.sweep: no progress bar: tqdm is not installed (pip install 'kestrix[sweep]')",
                  file=sys.stderr)
        else:
            return tqdm(total=total, unit="run", desc="sweep", dynamic_ncols=True)
    return _NoBar()


def _row(scenario: Scenario, record: dict[str, object]) -> RunRow:
    return RunRow(scenario, str(record["status"]), float(record["wall_time_s"]),  # type: ignore[arg-type]
                  dict(record["figures"]), str(record["error"]))  # type: ignore[call-overload]


def run_sweep(program: Program, scenarios: Sequence[Scenario], *, workers: int | None = None,
              timeout_s: float = 600.0, backend: str = "local", ray_address: str | None = None,
              progress: bool = True, output: str | os.PathLike[str] | None = None) -> SweepResult:
    """Runs ``program`` on every scenario and returns the rows in scenario order.

    program: a function ``run(scenario) -> Mapping[str, float]`` or a reference to one
    (``"module:function"``, ``"file.py:function"``); checked before any run starts.
    workers: runs at a time (default: the cores). timeout_s: wall-clock limit of one run.
    progress: show a tqdm progress bar on standard error.
    output: CSV file for the rows, checked before any run starts (``OutputError``); each row
    is kept in a temporary file beside it as its run finishes, and the file is renamed into
    place when the sweep ends, also when a signal ends it early.

    Raises ``SweepInterrupted`` after SIGINT, SIGTERM or SIGHUP, once the running runs are
    ended and the finished rows written; it holds those rows as a ``SweepResult``.
    """
    count = _checked(workers, timeout_s, backend)
    resolve(program)  # a bad reference fails here, not once per run
    with StopRequest() as stop:
        result_file = ResultFile(output) if output is not None else None
        rows: dict[int, RunRow] = {}
        bar = _progress_bar(len(scenarios), progress)

        def on_done(index: int, record: dict[str, object]) -> None:
            rows[index] = _row(scenarios[index], record)
            if result_file is not None:
                result_file.add(table_of([rows[index]])[0])
            bar.set_postfix(failed=sum(1 for row in rows.values() if not row.ok), refresh=False)
            bar.update(1)

        began = time.perf_counter()
        try:
            _run_backend(backend, program, scenarios, count, timeout_s, on_done, ray_address, stop)
        except BaseException as error:
            kept = result_file.abandon() if result_file is not None else None
            if kept is not None:
                error.add_note(f"kestrix.sweep: the rows of the runs that finished are in {kept}")
            raise
        finally:
            bar.close()
        result = SweepResult([rows[i] for i in sorted(rows)], time.perf_counter() - began, count, backend)
        written = None
        if result_file is not None:
            if rows or not stop.requested:  # a sweep stopped before any row leaves an old output alone
                written = result_file.commit(result.table())
            else:
                result_file.abandon()
    if stop.signum is not None:
        interrupted = SweepInterrupted(stop.signum, result, written, len(scenarios) - len(rows))
        print(f"kestrix.sweep: {interrupted}", file=sys.stderr)
        raise interrupted
    return result


def _run_backend(backend: str, program: Program, scenarios: Sequence[Scenario], workers: int, timeout_s: float,
                 on_done: Callable[[int, dict[str, object]], None], ray_address: str | None,
                 stop: StopRequest) -> None:
    if backend == "ray":
        from kestrix.sweep.ray_backend import run_ray

        run_ray(program, scenarios, workers, timeout_s, on_done, address=ray_address, stop=stop)
    else:
        from kestrix.sweep.local import run_local

        run_local(program, scenarios, workers, timeout_s, on_done, stop=stop)
