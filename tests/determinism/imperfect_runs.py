"""The pinned runs with imperfections: ideal ones that must keep the pinned bits, imperfect ones
whose bits must not depend on the process or the thread count.

Run as a script in a process of its own; prints a JSON object of digests:

    python tests/determinism/imperfect_runs.py ideal   # the runs of golden_runs.py, every world given an ideal record
    python tests/determinism/imperfect_runs.py harsh   # imperfect runs: a world, a batch per thread count, a lockstep run
"""

from __future__ import annotations

import json
import sys
import types
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

import golden_runs  # noqa: E402
from kestrix import scenes, sim  # noqa: E402
from kestrix.map import WorldMap  # noqa: E402

SEED = 20261214


def ideal_digests() -> dict[str, str]:
    """golden_runs' runs with an ideal record applied everywhere a world steps (after a harsh one,
    so that switching off is exercised too)."""
    plain_world, plain_batch = golden_runs.equipped_world, sim.SimBatch

    def world_with_ideal_record(table: WorldMap, start: tuple[float, float, float]) -> sim.SimWorld:
        world = plain_world(table, start)
        world.set_imperfections(sim.Imperfections.harsh(), SEED, 3)
        world.set_imperfections(sim.Imperfections.ideal(), SEED, 3)
        return world

    def batch_with_ideal_records(worlds: list[sim.SimWorld], threads: int) -> sim.SimBatch:
        batch = plain_batch(worlds, threads=threads)
        batch.set_imperfections({"slip_std": np.full(len(batch), 0.2)}, SEED)
        batch.set_imperfections({"slip_std": np.zeros(len(batch))}, SEED)
        return batch

    golden_runs.equipped_world = world_with_ideal_record
    golden_runs.sim = types.SimpleNamespace(**{**vars(sim), "SimBatch": batch_with_ideal_records})
    sim.mock.set_imperfections(sim.Imperfections.harsh(), SEED)
    sim.mock.set_imperfections(sim.Imperfections.ideal(), SEED)
    return golden_runs.compute_digests()


def harsh_records(count: int) -> dict[str, np.ndarray]:
    """Per-world fields for a batch of `count` worlds: harsh, with noise growing over the worlds."""
    scale = np.linspace(0.5, 2.0, count)
    harsh = sim.Imperfections.harsh()
    return {"slip_std": harsh.slip_std * scale, "line_noise_std": harsh.line_noise_std * scale,
            "distance_noise": harsh.distance_noise * scale}


def imperfect_world_run() -> str:
    world = golden_runs.equipped_world(WorldMap.load(scenes.path("line_course")), (60.0, 40.0, 0.1))
    world.set_imperfections(sim.Imperfections.harsh(), SEED, 0)
    poses, readings = [], []
    for step in range(600):
        left, right = golden_runs.motor_script(step)
        world.set_motor_command(0, left)
        world.set_motor_command(1, right)
        world.tick(0.01)
        odometry = world.odometry_pose
        poses.append((odometry.x, odometry.y, odometry.theta))
        readings.append([world.read_analog(port) for port in range(4)])
    return golden_runs.digest_of([("trace", world.trace_array()), ("odometry", np.array(poses)),
                                  ("readings", np.array(readings, np.uint16))])


def imperfect_batch_run(threads: int) -> str:
    batch = sim.SimBatch(golden_runs.batch_worlds(), threads=threads)
    batch.set_imperfections(harsh_records(len(batch)), SEED, base=sim.Imperfections.harsh())
    poses, readings, odometry = [], [], []
    for step in range(300):
        commands = np.zeros((len(batch), 4), np.int32)
        commands[:, :2] = [golden_runs.motor_script(step, index) for index in range(len(batch))]
        step_poses, step_readings = batch.step(commands, 0.01)
        poses.append(step_poses.copy())
        readings.append(step_readings.copy())
        odometry.append(batch.odometry_poses)
    return golden_runs.digest_of([("poses", np.stack(poses)), ("readings", np.stack(readings)),
                                  ("odometry", np.stack(odometry))])


def imperfect_lockstep_run() -> str:
    sim.mock.set_imperfections(sim.Imperfections.harsh(), SEED)
    return golden_runs.lockstep_run()


def harsh_digests() -> dict[str, str]:
    digests = {"sim_world": imperfect_world_run(), "lockstep_localization": imperfect_lockstep_run()}
    for threads in golden_runs.BATCH_THREAD_COUNTS:
        digests[f"sim_batch_threads_{threads}"] = imperfect_batch_run(threads)
    return digests


if __name__ == "__main__":
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    runs = {"ideal": ideal_digests, "harsh": harsh_digests}
    if mode not in runs:
        sys.exit(f"usage: {sys.argv[0]} ideal|harsh")
    print(json.dumps(runs[mode](), indent=2, sort_keys=True))
