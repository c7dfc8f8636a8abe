"""Sweep throughput: runs per second with 2 worker processes against 1, for 30 s lockstep runs.

    PYTHONPATH=build/dev/python python3 benchmarks/sweep/bench_sweep.py [--runs 12] [--repeats 3]

Each run is the example line follower in the corridor for 30 simulated seconds
(``line_follower_run.py``), in a process of its own. The two worker counts alternate within one
process; the ratio (2 workers / 1 worker runs/s) is printed as min / median / max over the
repeats. On a machine whose cores are busy with other work the ratio drops: read it together
with the load average printed beside it.
"""

from __future__ import annotations

import argparse
import os
import statistics
from pathlib import Path

from kestrix.sweep import Scenario, run_sweep

PROGRAM = f"{Path(__file__).with_name('line_follower_run.py')}:evaluate"


def scenarios(count: int) -> list[Scenario]:
    return [Scenario(name=f"corridor{k}", seed=k, start_x_cm=20.0, start_y_cm=50.0, params={"seconds": 30.0})
            for k in range(count)]


def runs_per_second(workers: int, count: int) -> float:
    result = run_sweep(PROGRAM, scenarios(count), workers=workers, progress=False)
    if result.failed:
        raise SystemExit(result.summary())
    return count / result.wall_time_s


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=12, help="runs per sweep (default: %(default)s)")
    parser.add_argument("--repeats", type=int, default=3, help="sweeps per worker count (default: %(default)s)")
    arguments = parser.parse_args()
    runs_per_second(2, 2)  # warm the fork server and the file caches
    ratios, rates = [], {1: [], 2: []}
    for _ in range(arguments.repeats):
        one = runs_per_second(1, arguments.runs)
        two = runs_per_second(2, arguments.runs)
        rates[1].append(one)
        rates[2].append(two)
        ratios.append(two / one)
    load = ", ".join(f"{value:.1f}" for value in os.getloadavg())
    print(f"sweep of {arguments.runs} lockstep runs of 30 s simulated time, {os.cpu_count()} cores, load average {load}")
    for workers, values in rates.items():
        print(f"  {workers} worker(s): {statistics.median(values):6.2f} runs/s median "
              f"({min(values):.2f} .. {max(values):.2f})")
    print(f"  2 workers / 1 worker: min {min(ratios):.2f}  median {statistics.median(ratios):.2f}  "
          f"max {max(ratios):.2f}")


if __name__ == "__main__":
    main()
