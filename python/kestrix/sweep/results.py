"""The rows of a finished sweep: CSV output and a printed summary."""

from __future__ import annotations

import csv
import math
import os
from dataclasses import dataclass, field
from pathlib import Path

from kestrix.sweep.scenarios import Scenario

__all__ = ["RunRow", "SweepResult"]

FAILED_STATUSES = ("error", "timeout", "crashed")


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
        names: dict[str, None] = {}
        for row in self.rows:
            names.update(dict.fromkeys(row.figures))
        return list(names)

    def table(self) -> list[dict[str, object]]:
        """One mapping per row: the scenario's columns, status, wall time, figures, error."""
        figures = self.figure_names()
        params: dict[str, None] = {}
        for row in self.rows:
            params.update(dict.fromkeys(row.scenario.as_row()))
        table = []
        for row in self.rows:
            record = dict.fromkeys(params, "")
            record.update(row.scenario.as_row())
            record.update(status=row.status, wall_time_s=round(row.wall_time_s, 6))
            record.update({name: row.figures.get(name, "") for name in figures})
            record["error"] = row.error
            table.append(record)
        return table

    def write_csv(self, path: str | os.PathLike[str]) -> Path:
        """Writes the table as CSV (header row first) and returns the path."""
        path = Path(path)
        table = self.table()
        path.parent.mkdir(parents=True, exist_ok=True)
        with path.open("w", newline="", encoding="utf-8") as file:
            if table:
                writer = csv.DictWriter(file, fieldnames=list(table[0]))
                writer.writeheader()
                writer.writerows(table)
        return path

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
