"""The rows of a finished sweep: CSV output and a printed summary."""

from __future__ import annotations

import math
import os
from collections.abc import Iterable, Sequence
from dataclasses import dataclass, field
from pathlib import Path

from kestrix.sweep.output import write_table
from kestrix.sweep.scenarios import FIELDS, IMPERFECT_PREFIX, PARAM_PREFIX, Scenario

__all__ = ["RESERVED_COLUMNS", "RunRow", "SweepResult", "check_figure_names", "table_of"]

FAILED_STATUSES = ("error", "timeout", "crashed")
RESERVED_COLUMNS = (*FIELDS, "status", "wall_time_s", "error")


def check_figure_names(names: Iterable[str]) -> None:
    """Raises ``ValueError`` naming the first figure that has the name of a column the sweep
    writes itself (a scenario column, ``param.<name>``, status, wall time or error)."""
    for name in names:
        if name in RESERVED_COLUMNS or name.startswith(PARAM_PREFIX):
            raise ValueError(f"figure {name!r} has the name of a column the sweep writes "
                             f"({', '.join(RESERVED_COLUMNS)}, {PARAM_PREFIX}<name>); rename the figure")
        if name.startswith(IMPERFECT_PREFIX):
            raise ValueError(f"figure {name!r} has the name of a column the sweep writes "
                             f"({IMPERFECT_PREFIX}<field>); rename the figure")


@dataclass(frozen=True)
class RunRow:
    """One run: its scenario, ``status`` ("ok", or "error", "timeout", "crashed" for a failed
    run), the figures its scoring function returned, wall time in seconds and the error text."""

    scenario: Scenario
    status: str
    wall_time_s: float
    figures: dict[str, float] = field(default_factory=dict)
    error: str = ""

    @property
    def ok(self) -> bool:
        return self.status == "ok"


@dataclass(frozen=True)
class SweepResult:
    """All rows of a sweep in scenario order, with the sweep's wall time and workers."""

    rows: list[RunRow]
    wall_time_s: float
    workers: int
    backend: str

    @property
    def failed(self) -> list[RunRow]:
        return [row for row in self.rows if not row.ok]

    def figure_names(self) -> list[str]:
        return _figure_names(self.rows)

    def table(self) -> list[dict[str, object]]:
        """One mapping per row: the scenario's columns, status, wall time, figures, error."""
        return table_of(self.rows)

    def write_csv(self, path: str | os.PathLike[str]) -> Path:
        """Writes the table as CSV (header row first) and returns the path. The file appears
        whole or not at all: it is written beside ``path`` and renamed into place."""
        return write_table(Path(path), self.table())

    def summary(self) -> str:
        """Counts, throughput, the failed runs with their seeds and min/mean/max per figure."""
        runs = len(self.rows)
        rate = runs / self.wall_time_s if self.wall_time_s > 0 else math.inf
        lines = [
            f"sweep: {runs} runs in {self.wall_time_s:.1f} s ({rate:.2f} runs/s) on {self.workers} "
            f"{self.backend} workers: {runs - len(self.failed)} ok, {len(self.failed)} failed"
        ]
        for number, row in enumerate(self.rows, start=1):
            if not row.ok:
                lines.append(f"  failed row {number} {row.scenario.name!r} seed {row.scenario.seed}: "
                             f"{row.status}: {row.error}")
        names = self.figure_names()
        if names:
            width = max(len(name) for name in names + ["figure"])
            lines.append(f"  {'figure':<{width}} {'min':>12} {'mean':>12} {'max':>12}  (over ok runs)")
            for name in names:
                values = [row.figures[name] for row in self.rows if row.ok and name in row.figures]
                if values:
                    mean = sum(values) / len(values)
                    lines.append(f"  {name:<{width}} {min(values):12.4g} {mean:12.4g} {max(values):12.4g}")
        return "\n".join(lines)


def _figure_names(rows: Iterable[RunRow]) -> list[str]:
    names: dict[str, None] = {}
    for row in rows:
        names.update(dict.fromkeys(row.figures))
    return list(names)


def table_of(rows: Sequence[RunRow]) -> list[dict[str, object]]:
    """One mapping per row, all with the same columns: the scenario's columns, status, wall
    time, figures, error. ``ValueError`` for a figure named like one of the other columns."""
    figures = _figure_names(rows)
    check_figure_names(figures)
    params: dict[str, None] = {}
    for row in rows:
        params.update(dict.fromkeys(row.scenario.as_row()))
    table = []
    for row in rows:
        record = dict.fromkeys(params, "")
        record.update(row.scenario.as_row())
        record.update(status=row.status, wall_time_s=round(row.wall_time_s, 6))
        record.update({name: row.figures.get(name, "") for name in figures})
        record["error"] = row.error
        table.append(record)
    return table
