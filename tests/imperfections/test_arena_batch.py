"""Batched matches with imperfections per robot and per arena (domain randomization): every arena
of the batch steps bit for bit as a separate Arena given the same records and its arena's seed."""

from __future__ import annotations

import numpy as np
import pytest
from imperfect_worlds import TAPE_Y_CM, table

from kestrix import sim

DT_S = 0.01
ARENAS = 5


def two_robot_arena(gap_cm: float) -> sim.Arena:
    """Two robots facing each other across the tape (so that they meet), each with a line sensor
    (port 0) and a distance sensor looking ahead (port 1)."""
    arena = sim.Arena(table())
    for name, x_cm, theta in (("home", 60.0, 0.0), ("away", 60.0 + gap_cm, np.pi)):
        arena.add_robot(name, sim.RobotConfig(), sim.SimMotorMap(), sim.Pose2D(x_cm, TAPE_Y_CM, theta))
        arena.attach_line_sensor(name, 0, 5.0, 0.0)
        arena.attach_distance_sensor(name, 1, 9.0, 0.0, 0.0, 250.0)
    return arena


def arenas() -> list[sim.Arena]:
    return [two_robot_arena(60.0 + 10.0 * a) for a in range(ARENAS)]


def records() -> dict[str, np.ndarray | float]:
    """A different record for every robot of every arena, on top of `typical`."""
    cells = ARENAS * 2
    return {"slip_std": np.linspace(0.0, 0.1, cells).reshape(ARENAS, 2),
            "line_noise_std": np.linspace(5.0, 40.0, cells).reshape(ARENAS, 2),
            "dropout_probability": 0.1}


def record_of(fields: dict[str, np.ndarray | float], a: int, r: int) -> sim.Imperfections:
    return sim.Imperfections.typical().replace(
        **{name: float(np.broadcast_to(values, (ARENAS, 2))[a, r]) for name, values in fields.items()})


def commands(step: int, arenas: int = ARENAS) -> np.ndarray:
    """Both robots drive towards each other, a little unevenly, then back off; the same in every arena."""
    out = np.zeros((arenas, 2, 4), np.int32)
    out[:, :, 0] = 50 if step < 150 else -40
    out[:, :, 1] = (48 if step < 150 else -42) + 3 * np.arange(2)
    return out


def step_batch(batch: sim.ArenaBatch, ticks: int) -> list[np.ndarray]:
    rows = []
    for step in range(ticks):
        poses, readings, walls, robots = batch.step(commands(step, len(batch)), DT_S)
        rows.append((poses.copy(), readings.copy(), walls.copy(), robots.copy(), batch.odometry_poses))
    return [np.array(column) for column in zip(*rows)]


def step_singly(separate: list[sim.Arena], ports: tuple[int, ...], ticks: int) -> list[np.ndarray]:
    """The loop over separate arenas that the batch replaces."""
    rows = []
    for step in range(ticks):
        wanted = commands(step)
        poses = np.empty((ARENAS, 2, 3), np.float32)
        odometry = np.empty((ARENAS, 2, 3), np.float32)
        readings = np.empty((ARENAS, 2, len(ports)), np.uint16)
        walls = np.empty((ARENAS, 2), bool)
        robots = np.empty((ARENAS, 2), np.int32)
        for a, arena in enumerate(separate):
            for r in range(2):
                for port in range(4):
                    arena.set_motor_command(r, port, int(wanted[a, r, port]))
            arena.tick(DT_S)
            for r in range(2):
                pose, measured = arena.pose(r), arena.odometry_pose(r)
                poses[a, r] = (pose.x, pose.y, pose.theta)
                odometry[a, r] = (measured.x, measured.y, measured.theta)
                readings[a, r] = [arena.read_analog(r, port) for port in ports]
                walls[a, r] = arena.wall_contact(r)
                other = arena.robot_contact(r)
                robots[a, r] = -1 if other is None else arena.index(other)
        rows.append((poses, readings, walls, robots, odometry))
    return [np.array(column) for column in zip(*rows)]


@pytest.mark.parametrize("threads", [1, 2, 3])
def test_each_arena_steps_as_a_separate_arena_with_its_records_and_seed(threads: int) -> None:
    batch = sim.ArenaBatch(arenas(), threads=threads)
    fields = records()
    batch.set_imperfections(fields, 99, base=sim.Imperfections.typical())
    separate = arenas()
    for a, arena in enumerate(separate):
        for r in range(2):
            record = record_of(fields, a, r)
            arena.set_imperfections(r, record, 99 + a)  # one integer seeds arena a with seed + a
            assert batch.imperfections[a][r] == record
    got, want = step_batch(batch, 300), step_singly(separate, batch.analog_ports, 300)
    for name, got_column, want_column in zip(("poses", "readings", "walls", "robots", "odometry"), got, want):
        assert got_column.tobytes() == want_column.tobytes(), name
    assert np.any(got[3] >= 0), "the robots never met"
    assert not np.array_equal(got[4], got[0]), "the odometry never drifted"


def test_seeds_per_arena_decide_the_draws_and_ideal_records_stay_exact() -> None:
    batch = sim.ArenaBatch([two_robot_arena(80.0)] * 4, threads=2)
    slip = np.array([[0.05, 0.05], [0.05, 0.05], [0.05, 0.05], [0.0, 0.0]])
    batch.set_imperfections({"slip_std": slip, "imu_random_walk_rad_sqrt_s": 0.0}, np.array([7, 7, 8, 7], np.uint64))
    exact = sim.ArenaBatch([two_robot_arena(80.0)], threads=1)
    got, ideal = step_batch(batch, 100), step_batch(exact, 100)
    poses = got[0]
    assert np.array_equal(poses[:, 0], poses[:, 1]), "the same seed and records differ"
    assert not np.array_equal(poses[:, 0], poses[:, 2]), "another seed draws the same slip"
    assert not np.array_equal(poses[:, 0], ideal[0][:, 0]), "the slip changed nothing"
    assert poses[:, 3].tobytes() == ideal[0][:, 0].tobytes(), "an ideal record is not exact"
    assert batch.imperfections[3] == [sim.Imperfections.ideal()] * 2


def test_changing_one_arenas_records_leaves_the_other_arenas() -> None:
    first, second = sim.ArenaBatch(arenas(), threads=1), sim.ArenaBatch(arenas(), threads=1)
    fields = records()
    first.set_imperfections(fields, 4, base=sim.Imperfections.typical())
    fields["slip_std"] = fields["slip_std"].copy()
    fields["slip_std"][2, 1] = 0.3
    second.set_imperfections(fields, 4, base=sim.Imperfections.typical())
    a, b = step_batch(first, 120), step_batch(second, 120)
    others = [0, 1, 3, 4]
    for got, want in zip(a, b):
        assert got[:, others].tobytes() == want[:, others].tobytes()
    assert not np.array_equal(a[4][:, 2], b[4][:, 2])


@pytest.mark.parametrize(("fields", "seed", "error", "message"), [
    ({"slip_std": np.array([[0.1, 0.1], [-0.2, 0.1]])}, 0, ValueError,
     r"arena 1, robot 0: Imperfections: slip_std must be at least 0, got -0.2"),
    ({"dropout_probability": np.array([[0.1, 1.5], [0.0, 0.0]])}, 0, ValueError,
     r"arena 0, robot 1: Imperfections: dropout_probability must be .*got 1.5"),
    ({"slip_std": np.array([[0.1, float("nan")], [0.0, 0.0]])}, 0, ValueError, r"arena 0, robot 1: .*slip_std.*nan"),
    ({"slip_std": np.zeros(2)}, 0, ValueError, r"slip_std must be a number or an array of shape \(2, 2\), got shape \(2,\)"),
    ({"slipstd": 0.1}, 0, TypeError, "no field named 'slipstd'"),
    ([0.1, 0.2], 0, TypeError, "an Imperfections or a dict of field name to per-robot array"),
    ({"slip_std": 0.1}, -1, ValueError, r"seed must be a non-negative integer .* shape \(2,\), got -1"),
    ({"slip_std": 0.1}, 2**64, ValueError, "got 18446744073709551616"),
    ({"slip_std": 0.1}, np.array([1, -3]), ValueError, r"seed\[1\] = -3"),
    ({"slip_std": 0.1}, np.array([1, 2, 3]), ValueError, "seed must be"),
    ({"slip_std": 0.1}, np.array([1.0, 2.0]), ValueError, "seed must be"),
    ({"slip_std": 0.1}, True, TypeError, "got a boolean"),
], ids=["negative", "probability", "nan", "shape", "field", "type", "seed", "seed-big", "seed-entry",
        "seed-shape", "seed-float", "seed-bool"])
def test_bad_records_and_seeds_are_named_and_change_nothing(fields, seed, error, message) -> None:
    batch = sim.ArenaBatch([two_robot_arena(80.0)] * 2, threads=1)
    batch.set_imperfections(sim.Imperfections.typical(), 1)
    with pytest.raises(error, match=message):
        batch.set_imperfections(fields, seed)
    assert batch.imperfections == [[sim.Imperfections.typical()] * 2] * 2
