"""Many worlds per step: SimBatch against a Python loop over SimWorlds, and 2 threads against 1.

    PYTHONPATH=build/dev/python python3 benchmarks/sim/bench_batch.py [--worlds 1000]

Every world is the furnished table of bench_sim.py (20 walls) with the robot driving and four
sensors (two line, two range). One world-step is: the motor commands, one 10 ms tick and the
four readings. The Python loop writes two motor commands, ticks and reads four ports per world;
the batch takes all commands as one array and returns poses and readings as arrays. The
candidates alternate within one process; ratios are min / median / max over the repeats.
"""

from __future__ import annotations

import argparse
import os
import statistics
import time

import numpy as np
from bench_sim import START, TICK_S, furnished_table, start_driving

from kestrix import sim

STEPS = 40


def worlds(count: int) -> list[sim.SimWorld]:
    table = furnished_table()
    rng = np.random.default_rng(1)
    result = []
    for _ in range(count):
        world = sim.SimWorld()
        world.set_map(table)
        world.set_pose(sim.Pose2D(START[0] + rng.uniform(-10, 10), START[1] + rng.uniform(-30, 30), START[2]))
        start_driving(world)
        result.append(world)
    return result


def python_loop(count: int) -> float:
    """Seconds per world-step of a Python loop over SimWorlds."""
    population = worlds(count)
    began = time.perf_counter()
    for _ in range(STEPS):
        for world in population:
            world.set_motor_command(0, 56)
            world.set_motor_command(1, 55)
            world.tick(TICK_S)
            world.read_analog(0)
            world.read_analog(1)
            world.read_analog(2)
            world.read_analog(3)
    return (time.perf_counter() - began) / (STEPS * count)


def batch(count: int, threads: int, imperfections: sim.Imperfections | None = None) -> float:
    """Seconds per world-step of SimBatch.step on `threads` threads, every world given
    `imperfections` (seed 1) when there are any."""
    stepped = sim.SimBatch(worlds(count), threads=threads)
    if imperfections is not None:
        stepped.set_imperfections(imperfections, 1)
    commands = np.tile(np.array([56, 55, 0, 0], dtype=np.int32), (count, 1))
    began = time.perf_counter()
    for _ in range(STEPS):
        stepped.step(commands, TICK_S)
    return (time.perf_counter() - began) / (STEPS * count)


def spread(values: list[float]) -> str:
    return f"min {min(values):5.2f}  median {statistics.median(values):5.2f}  max {max(values):5.2f}"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--worlds", type=int, default=1000)
    parser.add_argument("--repeats", type=int, default=7)
    arguments = parser.parse_args()
    count = arguments.worlds
    times: dict[str, list[float]] = {"python loop": [], "batch, 1 thread": [], "batch, 2 threads": []}
    for _ in range(arguments.repeats):
        times["python loop"].append(python_loop(count))
        times["batch, 1 thread"].append(batch(count, 1))
        times["batch, 2 threads"].append(batch(count, 2))
    load = ", ".join(f"{value:.1f}" for value in os.getloadavg())
    print(f"{count} worlds, {STEPS} steps per repeat, {arguments.repeats} repeats; "
          f"{os.cpu_count()} cores, load average {load}")
    for name, values in times.items():
        print(f"  {name:18s} {statistics.median(values) * 1e9:8.0f} ns per world-step (median)")
    loop, one, two = times.values()
    print(f"  python loop / batch 1 thread:  {spread([a / b for a, b in zip(loop, one)])}")
    print(f"  batch 1 thread / 2 threads:    {spread([a / b for a, b in zip(one, two)])}")


if __name__ == "__main__":
    main()
