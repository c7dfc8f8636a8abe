"""Several robots per table: an Arena of two robots against one robot in a SimWorld, and batched
two-robot matches (ArenaBatch) against SimBatch.

    PYTHONPATH=build/dev/python python3 benchmarks/sim/bench_arena.py

Every robot drives on the furnished table of bench_sim.py (20 walls) with four sensors (two
line, two range). One robot-step is: the motor commands, one 10 ms tick and the four readings.

1. From Python: a step of a two-robot Arena (4 motor commands, 1 tick, 8 readings) against a step
   of a one-robot SimWorld (2 commands, 1 tick, 4 readings); the ratio is Arena / SimWorld per step.
2. Batched, one thread: 1000 two-robot arenas in one ArenaBatch.step against the same 2000
   robots, each in a SimWorld of its own, in one SimBatch.step, per robot-step; the ratio is
   ArenaBatch / SimBatch.

The candidates alternate within one process; ratios are min / median / max over the repeats.
Times are the process's CPU time (everything runs on the calling thread), so that a machine
shared with other work inflates them less than wall-clock time would.
"""

from __future__ import annotations

import argparse
import os
import statistics
import time

import numpy as np
from bench_batch import spread
from bench_sim import START, TICK_S, furnished_table, start_driving

from kestrix import sim

SENSORS = (
    ("attach_line_sensor", 0, 6.0, 2.0),
    ("attach_line_sensor", 1, 6.0, -2.0),
    ("attach_distance_sensor", 2, 9.0, 0.0),
    ("attach_distance_sensor", 3, 0.0, 9.0, 1.5707964),
)
MEASURE_S = 0.3


def two_robot_arena(table: sim.WorldMap, offset_cm: float = 0.0) -> sim.Arena:
    """The bench_sim robot and a second one 30 cm below it, both driving."""
    arena = sim.Arena(table)
    for name, dy in (("first", 0.0), ("second", -30.0)):
        arena.add_robot(name, sim.RobotConfig(), sim.SimMotorMap(),
                        sim.Pose2D(START[0] + offset_cm, START[1] + dy, START[2]))
        for method, *args in SENSORS:
            getattr(arena, method)(name, *args)
        arena.set_motor_command(name, 0, 56)
        arena.set_motor_command(name, 1, 55)
    return arena


def per_step(step) -> float:
    """Mean CPU seconds per call of step() over at least MEASURE_S of CPU time."""
    calls, began = 0, time.process_time()
    while calls < 3 or time.process_time() - began < MEASURE_S:
        step()
        calls += 1
    return (time.process_time() - began) / calls


def world_step(world: sim.SimWorld):
    def step() -> None:
        world.set_motor_command(0, 56)
        world.set_motor_command(1, 55)
        world.tick(TICK_S)
        world.read_analog(0)
        world.read_analog(1)
        world.read_analog(2)
        world.read_analog(3)
    return step


def arena_step(arena: sim.Arena):
    def step() -> None:
        arena.set_motor_command(0, 0, 56)
        arena.set_motor_command(0, 1, 55)
        arena.set_motor_command(1, 0, 56)
        arena.set_motor_command(1, 1, 55)
        arena.tick(TICK_S)
        for robot in (0, 1):
            arena.read_analog(robot, 0)
            arena.read_analog(robot, 1)
            arena.read_analog(robot, 2)
            arena.read_analog(robot, 3)
    return step


def fresh_world(table: sim.WorldMap, pose: sim.Pose2D | None = None) -> sim.SimWorld:
    world = sim.SimWorld()
    world.set_map(table)
    world.set_pose(pose if pose is not None else sim.Pose2D(*START))
    start_driving(world)
    return world


def batched(matches: int, table: sim.WorldMap) -> tuple[float, float]:
    """Seconds per robot-step: ArenaBatch of two-robot arenas, SimBatch of as many robots; one thread."""
    rng = np.random.default_rng(1)
    arenas = [two_robot_arena(table, float(rng.uniform(-10, 10))) for _ in range(matches)]
    arena_batch = sim.ArenaBatch(arenas, threads=1)
    arena_commands = np.tile(np.array([56, 55, 0, 0], dtype=np.int32), (matches, 2, 1))
    # The same robots, each alone in its world: the difference is what sharing a table costs.
    world_batch = sim.SimBatch([fresh_world(table, arena.pose(robot)) for arena in arenas for robot in (0, 1)],
                               threads=1)
    world_commands = np.tile(np.array([56, 55, 0, 0], dtype=np.int32), (2 * matches, 1))
    arena_s = per_step(lambda: arena_batch.step(arena_commands, TICK_S)) / (2 * matches)
    world_s = per_step(lambda: world_batch.step(world_commands, TICK_S)) / (2 * matches)
    return arena_s, world_s


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--matches", type=int, default=1000)
    arguments = parser.parse_args()
    table = furnished_table()
    single: dict[str, list[float]] = {"SimWorld, 1 robot": [], "Arena, 2 robots": []}
    batch: dict[str, list[float]] = {"ArenaBatch, 2-robot arenas": [], "SimBatch": []}
    for _ in range(arguments.repeats):
        # Fresh objects each repeat, so both start from the same place and keep driving.
        single["SimWorld, 1 robot"].append(per_step(world_step(fresh_world(table))))
        single["Arena, 2 robots"].append(per_step(arena_step(two_robot_arena(table))))
        arena_s, world_s = batched(arguments.matches, table)
        batch["ArenaBatch, 2-robot arenas"].append(arena_s)
        batch["SimBatch"].append(world_s)
    load = ", ".join(f"{value:.1f}" for value in os.getloadavg())
    print(f"{arguments.repeats} repeats; {os.cpu_count()} cores, load average {load}")
    for name, values in single.items():
        print(f"  {name:28s} {statistics.median(values) * 1e9:8.0f} ns CPU per step (median)")
    world, arena = single.values()
    print(f"  Arena 2 robots / SimWorld 1 robot, per step:   {spread([a / w for a, w in zip(arena, world)])}")
    for name, values in batch.items():
        print(f"  {name:28s} {statistics.median(values) * 1e9:8.0f} ns CPU per robot-step (median, 1 thread)")
    arenas, worlds = batch.values()
    print(f"  ArenaBatch / SimBatch, per robot-step:         {spread([a / w for a, w in zip(arenas, worlds)])}")


if __name__ == "__main__":
    main()
