"""What the typical imperfections cost per step, against the same step with none.

    PYTHONPATH=build/dev/python python3 benchmarks/sim/bench_imperfections.py [--worlds 1000]

Two measurements, each as the ratio typical / off of the same work in the same process, the
candidates alternating: (1) one SimWorld, one step = two motor commands, one 10 ms tick and
four readings (two line, two range) through Python, on the furnished table of bench_sim.py;
(2) SimBatch.step of N such worlds on one thread. Ratios are min / median / max over the
repeats.
"""

from __future__ import annotations

import argparse
import time

import numpy as np
from bench_batch import batch, spread, worlds
from bench_sim import TICK_S

from kestrix import sim

STEPS = 5000


def one_world(record: sim.Imperfections) -> float:
    """Seconds per step of one world driven through Python."""
    world = worlds(1)[0]
    world.set_imperfections(record, 1)
    tick, command, read = world.tick, world.set_motor_command, world.read_analog
    began = time.perf_counter()
    for _ in range(STEPS):
        command(0, 56)
        command(1, 55)
        tick(TICK_S)
        read(0)
        read(1)
        read(2)
        read(3)
    return (time.perf_counter() - began) / STEPS


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--worlds", type=int, default=1000)
    parser.add_argument("--repeats", type=int, default=7)
    arguments = parser.parse_args()
    typical, off = sim.Imperfections.typical(), sim.Imperfections.ideal()
    candidates = {"single world, tick + 4 readings": one_world,
                  f"SimBatch N={arguments.worlds}, 1 thread": lambda record: batch(arguments.worlds, 1, record)}
    times: dict[str, dict[str, list[float]]] = {name: {"typical": [], "off": []} for name in candidates}
    ratios: dict[str, list[float]] = {name: [] for name in candidates}
    for _ in range(arguments.repeats):
        for name, measure in candidates.items():
            on, plain = measure(typical), measure(off)
            times[name]["typical"].append(on)
            times[name]["off"].append(plain)
            ratios[name].append(on / plain)
    print("typical imperfections / off, same step (target <= 1.3):")
    for name, values in ratios.items():
        best = min(times[name]["typical"]) / min(times[name]["off"])
        print(f"  {name:36s} {spread(values)}  best/best {best:5.2f}")

if __name__ == "__main__":
    main()
