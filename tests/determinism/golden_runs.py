"""A fixed set of seeded runs, each reduced to the SHA-256 of its bits.

The digests are pinned in ``golden_runs.json`` beside this file: a change that moves any run, even
one that moves every run the same way, no longer matches. Run as a script in a process of its own:

    python tests/determinism/golden_runs.py            # prints every digest as JSON
    python tests/determinism/golden_runs.py --update   # rewrites golden_runs.json

Update the file only for a change that is meant to move runs, and say in CHANGELOG.md which runs
moved and why.
"""

from __future__ import annotations

import hashlib
import json
import random
import sys
from collections.abc import Callable, Iterable
from pathlib import Path

import numpy as np

from kestrix import localization, scenes, sim
from kestrix.demo import LineFollower, robot_config
from kestrix.foundation import Pose
from kestrix.map import WorldMap
from kestrix.testing import LockstepRunner, configure_mock_world, every, mock_localization

GOLDEN_FILE = Path(__file__).with_name("golden_runs.json")
BATCH_THREAD_COUNTS = (1, 2, 3, 4)


def digest_of(arrays: Iterable[tuple[str, np.ndarray]]) -> str:
    """SHA-256 over each array's name, dtype, shape and bytes, in the order given."""
    digest = hashlib.sha256()
    for name, values in arrays:
        values = np.ascontiguousarray(values)
        digest.update(f"{name}:{values.dtype}:{values.shape}".encode())
        digest.update(values.tobytes())
    return digest.hexdigest()


def motor_script(step: int, world_index: int = 0) -> tuple[int, int]:
    """Left and right signed percent: forward arcs, a reverse and turns in place, varied per world."""
    phase = (step // 80 + world_index) % 5
    left = (-60, 30, 100, 100, 70)[phase]
    right = (80, -40, 100, 55, 100)[phase]
    return left, right


def equipped_world(table: WorldMap, start: tuple[float, float, float]) -> sim.SimWorld:
    """A default robot on ``table`` with two line sensors and two distance sensors (ports 0 to 3)."""
    world = sim.SimWorld()
    world.configure(sim.RobotConfig(), sim.SimMotorMap())
    world.set_map(table)
    world.set_pose(sim.Pose2D(*start))
    world.attach_line_sensor(0, 6.0, 2.0)
    world.attach_line_sensor(1, 6.0, -2.0)
    world.attach_distance_sensor(2, 9.0, 0.0)
    world.attach_distance_sensor(3, 0.0, 9.0, 1.5707964, 60.0)
    return world


def sim_world_run() -> str:
    """One world with walls and four sensors, driven by a motor script with uneven ticks."""
    world = equipped_world(WorldMap.load(scenes.path("line_course")), (60.0, 40.0, 0.1))
    readings = np.zeros((1200, 4), np.uint16)
    contacts = np.zeros(1200, np.bool_)
    for step in range(1200):
        left, right = motor_script(step)
        world.set_motor_command(0, left)
        world.set_motor_command(1, right)
        world.tick(0.01 + 0.002 * (step % 5))
        readings[step] = [world.read_analog(port) for port in range(4)]
        contacts[step] = world.wall_contact
    return digest_of([("trace", world.trace_array()), ("readings", readings), ("wall_contact", contacts)])


def batch_worlds() -> list[sim.SimWorld]:
    """Twelve worlds, alternating between two shipped tables, each started at one of four places on it."""
    starts = {"line_course": [(60.0, 40.0, 0.1), (120.0, 120.0, 2.0), (200.0, 80.0, -1.2), (30.0, 130.0, 0.0)],
              "corridor": [(30.0, 50.0, 0.0), (150.0, 50.0, 3.0), (100.0, 15.0, 0.5), (200.0, 85.0, -1.0)]}
    tables = {name: WorldMap.load(scenes.path(name)) for name in starts}
    names = list(starts)
    return [equipped_world(tables[names[i % 2]], starts[names[i % 2]][i // 2 % 4]) for i in range(12)]


def batch_run(threads: int) -> str:
    """The twelve worlds stepped 600 times by one SimBatch with ``threads`` threads."""
    batch = sim.SimBatch(batch_worlds(), threads=threads)
    poses, readings = [], []
    for step in range(600):
        commands = np.zeros((len(batch), 4), np.int32)
        commands[:, :2] = [motor_script(step, index) for index in range(len(batch))]
        step_poses, step_readings = batch.step(commands, 0.01)
        poses.append(step_poses.copy())
        readings.append(step_readings.copy())
    return digest_of([("poses", np.stack(poses)), ("readings", np.stack(readings)),
                      ("wall_contacts", batch.wall_contacts)])


def lockstep_run(noise_seed: int = 7) -> str:
    """The line follower with localization and noisy position fixes every half second, 5 s."""
    world = configure_mock_world(scenes.path("line_course"), robot_config(), start=(34.0, 40.0, 0.05))
    service = mock_localization(world)
    noise = random.Random(noise_seed)

    def fix(step: int, time_s: float) -> dict[str, float]:
        truth = sim.mock.pose()
        x_m, y_m = truth.x / 100 + noise.gauss(0, 0.02), truth.y / 100 + noise.gauss(0, 0.02)
        service.observe(localization.Observation(Pose(x_m, y_m, 0.0, truth.theta), (0.02, 0.02, float("inf"))))
        return {"fix_x_m": x_m, "fix_y_m": y_m}

    run = LockstepRunner(0.01).run(LineFollower(black_threshold=512.0), 5.0, localization=service,
                                   callbacks=[every(50, fix)])
    return digest_of(sorted(run.arrays().items()))


def golden_runs() -> dict[str, Callable[[], str]]:
    """Every pinned run by name."""
    runs: dict[str, Callable[[], str]] = {"sim_world": sim_world_run, "lockstep_localization": lockstep_run}
    for threads in BATCH_THREAD_COUNTS:
        runs[f"sim_batch_threads_{threads}"] = lambda threads=threads: batch_run(threads)
    return runs


def compute_digests() -> dict[str, str]:
    return {name: run() for name, run in golden_runs().items()}


if __name__ == "__main__":
    digests = compute_digests()
    text = json.dumps(digests, indent=2, sort_keys=True) + "\n"
    if sys.argv[1:] == ["--update"]:
        GOLDEN_FILE.write_text(text)
        print(f"wrote {GOLDEN_FILE}")
    else:
        print(text, end="")
