"""Memory per SimWorld when many worlds drive on one table.

    PYTHONPATH=build/dev/python python3 benchmarks/sim/bench_map_memory.py [--worlds 10000]

Each figure is the growth of the resident set of a fresh interpreter, divided by the number of
worlds, after making that many worlds on one table (configured, posed, one tick and one
reading each, so that every world has built whatever it keeps for the walls). Tables: the
furnished table of bench_sim.py (22 segments) and a table of 1000 walls. Ways of giving the map:

- one object: every world gets the same WorldMap object through set_map;
- parsed per world: every world gets its own WorldMap parsed from the same text, as the runs
  of a sweep read their scene;
- own copy: as "one object", and then each world's `map` is read once, which gives the world a
  copy of its own to edit (the reference every world paid before maps were shared).

The ratio is own copy / one object, measured in the same run.
"""

from __future__ import annotations

import argparse
import random
import subprocess
import sys
import textwrap
from pathlib import Path

MEASURE = textwrap.dedent("""
    import random, sys
    from kestrix import sim
    sys.path.insert(0, {bench_dir!r})
    from bench_sim import furnished_table
    from bench_map_memory import map_text, walls_table

    def rss():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmRSS:"))

    table = furnished_table() if {table!r} == "furnished" else walls_table(1000)
    text = map_text(table)
    worlds = []
    before = rss()
    for i in range({count}):
        world = sim.SimWorld()
        world.set_map(sim.WorldMap.parse(text) if {mode!r} == "parsed per world" else table)
        if {mode!r} == "own copy":
            world.map
        world.set_pose(sim.Pose2D(40 + i % 50, 60, 0))
        world.attach_line_sensor(0, 6.0, 0.0)
        world.set_motor_command(0, 50)
        world.tick(0.01)
        world.read_analog(0)
        worlds.append(world)
    print((rss() - before) / {count})
""")

MODES = ("one object", "parsed per world", "own copy")


def walls_table(count: int):
    from kestrix import sim

    rng = random.Random(7)
    segments = [sim.MapSegment(sim.MapSegment.WALL, rng.uniform(0, 300), rng.uniform(0, 200), rng.uniform(0, 300),
                               rng.uniform(0, 200), rng.choice([0.0, 2.0])) for _ in range(count)]
    return sim.WorldMap(300, 200, segments)


def map_text(table) -> str:
    """The map in the map file format, every number as its shortest exact text."""
    from kestrix import sim

    rows = [f"table {table.table_width_cm!r} {table.table_height_cm!r}"]
    for s in table.segments:
        keyword = "wall" if s.kind == sim.MapSegment.WALL else "line"
        rows.append(f"{keyword} {s.x1!r} {s.y1!r} {s.x2!r} {s.y2!r} {s.stroke_width_cm!r}")
    return "\n".join(rows) + "\n"


def bytes_per_world(table: str, mode: str, count: int) -> float:
    code = MEASURE.format(bench_dir=str(Path(__file__).parent), table=table, mode=mode, count=count)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, timeout=600)
    return float(result.stdout.split()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--worlds", type=int, default=10_000, help="worlds per measurement (default 10000)")
    args = parser.parse_args()
    print(f"resident bytes per world, {args.worlds} worlds on one table")
    print(f"{'table':<12} {'one object':>12} {'parsed per world':>17} {'own copy':>10} {'own copy / one object':>22}")
    for table in ("furnished", "1000 walls"):
        figures = {mode: bytes_per_world(table, mode, args.worlds) for mode in MODES}
        ratio = figures["own copy"] / max(figures["one object"], 1.0)
        print(f"{table:<12} {figures['one object']:>12.0f} {figures['parsed per world']:>17.0f} "
              f"{figures['own copy']:>10.0f} {ratio:>22.1f}")


if __name__ == "__main__":
    main()
