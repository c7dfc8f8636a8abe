"""Lockstep speed of two builds side by side: bench_lockstep.py's run (30 simulated seconds,
128 particles, a resync every second) in each build, alternating which goes first, one fresh
process per turn, so that both see the same machine in the same minutes.

    python3 benchmarks/lockstep/compare_builds.py OLD_CHECKOUT NEW_CHECKOUT --rounds 4

Each checkout needs its build (<checkout>/build/dev/python) and its own bench_lockstep.py. A
turn prints the CPU time of the fastest of three runs of that build's own runner and the
median per part of an instrumented loop that is the same code for both builds (program,
sim.mock.tick, localization tick, callbacks; the runner's record is left out because older
runners recorded differently). The summary gives the new/old CPU ratio per round.
"""
from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path
from typing import Any

PARTS = ("robot program", "sim.mock.tick", "localization tick", "callbacks")
STEPS = 3000
DT_S = 0.01  # the step of bench_lockstep.py's run, seconds


def measure_here(checkout: Path) -> dict[str, Any]:
    """In a child process whose kestrix is ``checkout``'s build: CPU seconds of the fastest of
    three runner runs and the per-part medians of the instrumented loop, microseconds."""
    sys.path.insert(0, str(checkout / "benchmarks" / "lockstep"))
    import bench_lockstep as bench
    import numpy as np
    from kestrix import sim, testing

    def runner_cpu_s() -> float:
        follower, service, callbacks = bench.lockstep_parts(STEPS * bench.DT_S)
        started = time.process_time()
        testing.LockstepRunner(bench.DT_S).run(follower, STEPS * bench.DT_S, localization=service, callbacks=callbacks)
        return time.process_time() - started

    def part_medians_us() -> list[float]:
        follower, service, callbacks = bench.lockstep_parts(STEPS * bench.DT_S)
        clock, stamps = time.perf_counter_ns, []
        for step in range(1, STEPS + 1):
            t0 = clock()
            follower.step()
            t1 = clock()
            sim.mock.tick(bench.DT_S)
            t2 = clock()
            service.tick()
            t3 = clock()
            for callback in callbacks:
                callback(step, step * bench.DT_S)
            stamps.append((t0, t1, t2, t3, clock()))
        durations_us = np.diff(np.array(stamps, dtype=np.int64), axis=1) / 1000.0
        return [float(np.median(durations_us[:, i])) for i in range(len(PARTS))]

    return {"cpu_s": min(runner_cpu_s() for _ in range(3)), "parts_us": part_medians_us()}


def measure_in_child(checkout: Path) -> dict[str, Any]:
    environment = dict(os.environ, PYTHONPATH=str(checkout / "build" / "dev" / "python"))
    done = subprocess.run([sys.executable, __file__, "--child", str(checkout)], env=environment,
                          capture_output=True, text=True, timeout=600, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"the run in {checkout} failed (exit {done.returncode}):\n{done.stderr[-2000:]}")
    result: dict[str, Any] = json.loads(done.stdout.strip().splitlines()[-1])
    return result


def main() -> None:
    parser = argparse.ArgumentParser(description=" ".join(__doc__.split("\n\n")[0].split()))
    parser.add_argument("old", type=Path, nargs="?", help="checkout of the reference build")
    parser.add_argument("new", type=Path, nargs="?", help="checkout of the build compared with it")
    parser.add_argument("--rounds", type=int, default=4, help="turns of each build (default 4)")
    parser.add_argument("--child", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child is not None:
        print(json.dumps(measure_here(args.child.resolve())))
        return
    if args.old is None or args.new is None or args.rounds < 1:
        parser.error("give two checkouts and --rounds of at least 1")
    for checkout in (args.old, args.new):
        if not (checkout / "build" / "dev" / "python" / "kestrix").is_dir():
            parser.error(f"{checkout} has no build at build/dev/python")

    builds = {"old": args.old.resolve(), "new": args.new.resolve()}
    results: dict[str, list[dict[str, Any]]] = {"old": [], "new": []}
    for round_number in range(args.rounds):
        order = ("old", "new") if round_number % 2 == 0 else ("new", "old")
        for name in order:
            result = measure_in_child(builds[name])
            results[name].append(result)
            parts = ", ".join(f"{part} {value:.2f}" for part, value in zip(PARTS, result["parts_us"]))
            print(f"round {round_number + 1} {name}: {result['cpu_s'] * 1e6 / STEPS:.1f} us CPU per step; "
                  f"medians (us): {parts} (load average {os.getloadavg()[0]:.1f})", flush=True)

    for name, rows in results.items():
        best_us = min(row["cpu_s"] for row in rows) * 1e6 / STEPS
        medians = ", ".join(f"{part} {statistics.median(row['parts_us'][i] for row in rows):.2f}"
                            for i, part in enumerate(PARTS))
        print(f"{name} ({builds[name]}): best {best_us:.1f} us CPU per step "
              f"({DT_S / (best_us * 1e-6):.0f}x real time); medians (us): {medians}")
    ratios = [new["cpu_s"] / old["cpu_s"] for old, new in zip(results["old"], results["new"])]
    print(f"new / old CPU time per round: {', '.join(f'{ratio:.2f}' for ratio in ratios)}; "
          f"median {statistics.median(ratios):.2f}")


if __name__ == "__main__":
    main()
