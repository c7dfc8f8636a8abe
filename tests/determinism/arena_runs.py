"""Fixed runs of several robots on one table, each reduced to the SHA-256 of its bits.

The digests are pinned in ``arena_runs.json`` beside this file, so that work on the speed of the
arena (its contact and ray queries, its batches) cannot move a run unnoticed. Every run has robots
that meet each other and walls; the script fails when one does not. Run it in a process of its own:

    python tests/determinism/arena_runs.py            # prints every digest as JSON
    python tests/determinism/arena_runs.py --update   # rewrites arena_runs.json

Update the file only for a change that is meant to move runs, and say in CHANGELOG.md which runs
moved and why.
"""

from __future__ import annotations

import json
import math
import random
import sys
from collections.abc import Callable
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

from golden_runs import digest_of  # noqa: E402
from kestrix import scenes, sim  # noqa: E402

PINNED_FILE = Path(__file__).with_name("arena_runs.json")
BATCH_THREAD_COUNTS = (1, 2, 3)
SEED = 20261215


def robot_records(rng: random.Random) -> tuple[sim.RobotConfig, sim.SimMotorMap]:
    """A robot of random size and rotation centre, now and then mecanum, with or without drag."""
    robot = sim.RobotConfig()
    robot.width_cm = rng.uniform(9.0, 20.0)
    robot.length_cm = rng.uniform(9.0, 20.0)
    robot.rotation_center_forward_cm = rng.uniform(-3.0, 3.0)
    motors = sim.SimMotorMap()
    if rng.random() < 0.3:
        motors.kind = sim.DrivetrainKind.MECANUM
    motors.viscous_drag_coeff = rng.choice([0.0, 0.5])
    return robot, motors


def equip(arena: sim.Arena, name: str) -> None:
    """Two line sensors and two range sensors, ports 0 to 3, as the benchmarks and golden runs use."""
    arena.attach_line_sensor(name, 0, 6.0, 2.0)
    arena.attach_line_sensor(name, 1, 6.0, -2.0)
    arena.attach_distance_sensor(name, 2, 9.0, 0.0)
    arena.attach_distance_sensor(name, 3, 0.0, 9.0, 1.5707964, 60.0)


def crowd(rng: random.Random, table: sim.WorldMap, count: int, spacing_cm: float) -> sim.Arena:
    """`count` robots on a lattice in the middle of the table, headed roughly at its centre."""
    arena = sim.Arena(table)
    columns = max(1, int(np.ceil(np.sqrt(count))))
    left = table.table_width_cm / 2 - spacing_cm * (columns - 1) / 2
    bottom = table.table_height_cm / 2 - spacing_cm * (columns - 1) / 2
    for index in range(count):
        robot, motors = robot_records(rng)
        x = left + spacing_cm * (index % columns)
        y = bottom + spacing_cm * (index // columns)
        towards_centre = math.atan2(table.table_height_cm / 2 - y, table.table_width_cm / 2 - x)
        pose = sim.Pose2D(x, y, towards_centre + rng.uniform(-0.6, 0.6))
        name = f"robot{index}"
        arena.add_robot(name, robot, motors, pose, allow_overlap=True)
        equip(arena, name)
    return arena


def motor_commands(rng: np.random.Generator, robots: int) -> np.ndarray:
    """Signed percent per robot and port: one speed per robot, mostly forward, with a spread over its wheels."""
    base = rng.integers(-40, 101, size=(robots, 1))
    return (base + rng.integers(-35, 36, size=(robots, 4))).astype(np.int32)


def arena_run(arena: sim.Arena, steps: int, seed: int) -> str:
    """Steps the arena with commands redrawn every 60 steps and uneven ticks; digests every output."""
    commands_rng = np.random.default_rng(seed)
    robots = len(arena)
    poses = np.zeros((steps, robots, 3), np.float64)
    readings = np.zeros((steps, robots, 4), np.uint16)
    walls = np.zeros((steps, robots), np.bool_)
    contacts = np.full((steps, robots), -1, np.int32)
    commands = motor_commands(commands_rng, robots)
    for step in range(steps):
        if step % 60 == 0:
            commands = motor_commands(commands_rng, robots)
        for robot in range(robots):
            for port in range(4):
                arena.set_motor_command(robot, port, int(commands[robot, port]))
        arena.tick(0.01 + 0.003 * (step % 4))
        poses[step] = arena.poses()
        for robot in range(robots):
            readings[step, robot] = [arena.read_analog(robot, port) for port in range(4)]
            walls[step, robot] = arena.wall_contact(robot)
            other = arena.robot_contact(robot)
            contacts[step, robot] = -1 if other is None else arena.index(other)
    require_contacts(walls, contacts)
    return digest_of([("poses", poses), ("readings", readings), ("wall_contact", walls), ("robot_contact", contacts)])


def require_contacts(walls: np.ndarray, contacts: np.ndarray) -> None:
    """A run without both kinds of contact would pin nothing of the contact model."""
    if not walls.any() or not (contacts >= 0).any():
        raise SystemExit(f"a pinned run met {int(walls.sum())} walls and {int((contacts >= 0).sum())} robots; "
                         "it must meet both")


def pair_run() -> str:
    """Two robots on the corridor table driven into each other and the walls."""
    rng = random.Random(SEED)
    return arena_run(crowd(rng, sim.WorldMap.load(scenes.path("corridor")), 2, 60.0), 900, SEED)


def crowd_run() -> str:
    """Sixteen robots (enough for the arena's grid) 30 cm apart on the line course."""
    rng = random.Random(SEED + 1)
    return arena_run(crowd(rng, sim.WorldMap.load(scenes.path("line_course")), 16, 30.0), 500, SEED + 1)


def imperfect_run() -> str:
    """Four robots with harsh imperfections, each seeded by (seed, index)."""
    rng = random.Random(SEED + 2)
    arena = crowd(rng, sim.WorldMap.load(scenes.path("line_course")), 4, 35.0)
    for robot in range(len(arena)):
        arena.set_imperfections(robot, sim.Imperfections.harsh(), SEED)
    return arena_run(arena, 600, SEED + 2)


def batch_arenas() -> list[sim.Arena]:
    """Nine three-robot matches on two shipped tables."""
    tables = [sim.WorldMap.load(scenes.path(name)) for name in ("line_course", "corridor")]
    rng = random.Random(SEED + 3)
    return [crowd(rng, tables[index % 2], 3, 32.0) for index in range(9)]


def batch_run(threads: int) -> str:
    """The nine matches stepped 500 times by one ArenaBatch with ``threads`` threads."""
    batch = sim.ArenaBatch(batch_arenas(), threads=threads)
    commands_rng = np.random.default_rng(SEED + 3)
    shape = (len(batch), batch.robots_per_arena)
    outputs: list[list[np.ndarray]] = [[], [], [], []]
    for step in range(500):
        if step % 60 == 0:
            commands = motor_commands(commands_rng, shape[0] * shape[1]).reshape(*shape, 4)
        for kept, values in zip(outputs, batch.step(commands, 0.01 + 0.003 * (step % 4))):
            kept.append(values.copy())
    poses, readings, walls, contacts = (np.stack(values) for values in outputs)
    require_contacts(walls, contacts)
    return digest_of([("poses", poses), ("readings", readings), ("wall_contact", walls), ("robot_contact", contacts)])


def pinned_runs() -> dict[str, Callable[[], str]]:
    """Every pinned run by name."""
    runs: dict[str, Callable[[], str]] = {"arena_pair": pair_run, "arena_crowd": crowd_run,
                                          "arena_imperfect": imperfect_run}
    for threads in BATCH_THREAD_COUNTS:
        runs[f"arena_batch_threads_{threads}"] = lambda threads=threads: batch_run(threads)
    return runs


if __name__ == "__main__":
    digests = {name: run() for name, run in pinned_runs().items()}
    text = json.dumps(digests, indent=2, sort_keys=True) + "\n"
    if sys.argv[1:] == ["--update"]:
        PINNED_FILE.write_text(text)
        print(f"wrote {PINNED_FILE}")
    else:
        print(text, end="")
