"""Sweeps: a robot program evaluated over a table of scenarios, one process per run.

``run_sweep(program, scenarios)`` runs ``program(scenario)`` once per scenario, each in a fresh
process (local process pool by default, or a Ray cluster with ``backend="ray"``, extra
``kestrix[distributed]``), and returns one ``RunRow`` per scenario: the scenario, the figures
the program's scoring function returned, wall time and errors. A run that raises, hangs past
``timeout_s`` or kills its process is a failed row with its seed; the sweep goes on. The same
from the command line: ``python -m kestrix.sweep --help``.
"""

from __future__ import annotations

import os
import sys
import time
from collections.abc import Sequence

from kestrix.sweep.program import Program, ProgramError, execute, resolve
from kestrix.sweep.results import RunRow, SweepResult
from kestrix.sweep.scenarios import Scenario, ScenarioError, load_scenarios, scenarios_from_rows, with_seeds

__all__ = [
    "BACKENDS",
    "Program",
    "ProgramError",
    "RunRow",
    "Scenario",
    "ScenarioError",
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


def run_sweep(program: Program, scenarios: Sequence[Scenario], *, workers: int | None = None,
              timeout_s: float = 600.0, backend: str = "local", ray_address: str | None = None,
              progress: bool = True) -> SweepResult:
    """Runs ``program`` on every scenario and returns the rows in scenario order.

    program: a function ``run(scenario) -> Mapping[str, float]`` or a reference to one
    (``"module:function"``, ``"file.py:function"``); checked before any run starts.
    workers: runs at a time (default: the cores). timeout_s: wall-clock limit of one run.
    progress: show a tqdm progress bar on standard error.
    """
    count = _checked(workers, timeout_s, backend)
    resolve(program)  # a bad reference fails here, not once per run
    records: dict[int, dict[str, object]] = {}
    bar = _progress_bar(len(scenarios), progress)

    def on_done(index: int, record: dict[str, object]) -> None:
        records[index] = record
        failed = sum(1 for r in records.values() if r["status"] != "ok")
        bar.set_postfix(failed=failed, refresh=False)
        bar.update(1)

    began = time.perf_counter()
    try:
        if backend == "ray":
            from kestrix.sweep.ray_backend import run_ray

            run_ray(program, scenarios, count, timeout_s, on_done, address=ray_address)
        else:
            from kestrix.sweep.local import run_local

            run_local(program, scenarios, count, timeout_s, on_done)
    finally:
        bar.close()
    rows = [
        RunRow(scenario, str(records[i]["status"]), float(records[i]["wall_time_s"]),  # type: ignore[arg-type]
               dict(records[i]["figures"]), str(records[i]["error"]))  # type: ignore[call-overload]
        for i, scenario in enumerate(scenarios)
    ]
    return SweepResult(rows, time.perf_counter() - began, count, backend)
