"""Imperfections wherever a world steps: platforms, the hal, the lockstep runner, SimBatch, sweeps."""
from __future__ import annotations

import numpy as np
import pytest

from kestrix import hal, scenes, sim
from kestrix.sweep import ScenarioError, execute, scenarios_from_rows
from kestrix.testing import LockstepRunner, configure_mock_world
from imperfect_worlds import make_world, table

DT_S = 0.01


def spin(platform, ticks: int = 200) -> None:
    platform.set_motor_command(0, 60)
    platform.set_motor_command(1, 40)
    for _ in range(ticks):
        platform.tick(DT_S)


@pytest.mark.parametrize("before_configure", [True, False])
def test_platform_odometry_and_gyro_report_the_imperfect_measurements(platform, before_configure: bool) -> None:
    record = sim.Imperfections(imu_bias_std_rad_s=0.05, slip_std=0.05)
    if before_configure:
        platform.set_imperfections(record, 21)
    platform.configure(sim.RobotConfig(), sim.SimMotorMap(), table(), sim.Pose2D(100.0, 50.0, 0.0))
    if not before_configure:
        platform.set_imperfections(record, 21)
    spin(platform)
    twin = make_world(record, 21, start=(100.0, 50.0, 0.0))
    twin.set_motor_command(0, 60)
    twin.set_motor_command(1, 40)
    for _ in range(200):
        twin.tick(DT_S)
    # The platform's robot is the SimWorld with the same record and seed, bit for bit.
    assert platform.pose() == twin.pose
    measured = twin.odometry_pose
    assert platform.odometry_pose() == measured
    x_m, y_m, heading, yaw_rate = platform.read_odometry()
    assert (x_m, y_m) == pytest.approx(((measured.x - 100.0) / 100.0, (measured.y - 50.0) / 100.0), abs=1e-6)
    assert heading == pytest.approx(measured.theta, abs=1e-6)
    assert yaw_rate == twin.gyro_yaw_rate != platform.yaw_rate()
    assert hal.gyro_z() == twin.gyro_yaw_rate


def test_a_platform_object_keeps_its_own_imperfections(platform) -> None:
    own = sim.Platform("own")
    own.set_imperfections(sim.Imperfections(slip_std=0.1), 3)
    for p in (own, platform):
        p.configure(sim.RobotConfig(), sim.SimMotorMap(), table(), sim.Pose2D(100.0, 50.0, 0.0))
        spin(p, 50)
    assert platform.imperfections().is_ideal and platform.odometry_pose() == platform.pose()
    assert own.odometry_pose() != own.pose()


def test_arena_robots_are_imperfect_by_their_index() -> None:
    arena = sim.Arena(table())
    for name, y_cm in (("a", 50.0), ("b", 80.0)):
        arena.add_robot(name, sim.RobotConfig(), sim.SimMotorMap(), sim.Pose2D(40.0, y_cm, 0.0))
    record = sim.Imperfections(slip_std=0.05, imu_bias_std_rad_s=0.01, worn_tape=0.5)
    arena.set_imperfections("a", record, 11)
    arena.platform("b").set_imperfections(record, 11)  # through the robot's platform: the same
    assert arena.imperfections("b") == record
    alone = make_world(record, 11, 0, start=(40.0, 50.0, 0.0))
    for robot in ("a", "b"):
        for port in (0, 1):
            arena.set_motor_command(robot, port, 50)
    alone.set_motor_command(0, 50)
    alone.set_motor_command(1, 50)
    for _ in range(100):
        arena.tick(DT_S)
        alone.tick(DT_S)
    # Robot 0 of the arena is the SimWorld seeded with index 0 (robot b stays out of its way).
    assert arena.pose("a") == alone.pose and arena.odometry_pose("a") == alone.odometry_pose
    assert arena.odometry_pose("b") != arena.pose("b")
    assert arena.platform("b").odometry_pose() == arena.odometry_pose("b")
    # Robot 1 draws its own slip and bias.
    slip_a = arena.odometry_pose("a").x - arena.pose("a").x
    slip_b = arena.odometry_pose("b").x - arena.pose("b").x
    assert slip_a != slip_b


def test_lockstep_runs_with_a_seed_repeat_and_record_the_odometry(platform) -> None:
    def program() -> None:
        hal.Motor(0).set_speed(50)
        hal.Motor(1).set_speed(45)

    runs = []
    for seed in (7, 7, 8):
        configure_mock_world(scenes.path("empty_table"), start=(50.0, 50.0, 0.0), imperfections=sim.Imperfections.typical())
        runs.append(LockstepRunner(DT_S).run(program, 2.0, seed=seed))
    same, again, other = runs
    assert np.array_equal(same.true_pose, again.true_pose)
    assert np.array_equal(same.odometry_pose, again.odometry_pose)
    assert not np.array_equal(same.true_pose, other.true_pose)
    drift = np.hypot(*(same.odometry_pose[-1, :2] - same.true_pose[-1, :2]))
    assert 0.0 < drift < 20.0
    with pytest.raises(ValueError, match="seed must be an integer"):
        LockstepRunner(DT_S).run(program, 1.0, seed=-1)


def test_an_ideal_lockstep_run_records_odometry_equal_to_the_truth(platform) -> None:
    configure_mock_world(scenes.path("empty_table"), start=(50.0, 50.0, 0.0))
    run = LockstepRunner(DT_S).run(lambda: hal.Motor(0).set_speed(40), 1.0)
    assert np.array_equal(run.odometry_pose[:, :2], run.true_pose[:, :2])


# ---- SimBatch --------------------------------------------------------------------------------

def batch_records(count: int) -> dict[str, np.ndarray]:
    return {"slip_std": np.linspace(0.0, 0.1, count), "line_noise_std": np.linspace(5.0, 40.0, count),
            "dropout_probability": 0.1}


def step_worlds(worlds: list[sim.SimWorld], ticks: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    poses, odometry, readings = [], [], []
    for step in range(ticks):
        for index, world in enumerate(worlds):
            world.set_motor_command(0, 40 + index)
            world.set_motor_command(1, 60 - step // 10)
            world.tick(DT_S)
        poses.append([(w.pose.x, w.pose.y, w.pose.theta) for w in worlds])
        odometry.append([(w.odometry_pose.x, w.odometry_pose.y, w.odometry_pose.theta) for w in worlds])
        readings.append([(w.read_analog(0), w.read_analog(1)) for w in worlds])
    return np.array(poses, np.float32), np.array(odometry, np.float32), np.array(readings, np.uint16)


def step_batch(batch: sim.SimBatch, ticks: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    poses, odometry, readings = [], [], []
    for step in range(ticks):
        commands = np.zeros((len(batch), 4), np.int32)
        commands[:, 0] = 40 + np.arange(len(batch))
        commands[:, 1] = 60 - step // 10
        step_poses, step_readings = batch.step(commands, DT_S)
        poses.append(step_poses.copy())
        odometry.append(batch.odometry_poses)
        readings.append(step_readings.copy())
    return np.array(poses), np.array(odometry), np.array(readings)


@pytest.mark.parametrize("threads", [1, 3])
def test_batch_world_i_steps_as_a_world_seeded_with_index_i(threads: int) -> None:
    count = 6
    base = sim.Imperfections.typical()
    worlds = [make_world() for _ in range(count)]
    batch = sim.SimBatch(worlds, threads=threads)
    batch.set_imperfections(batch_records(count), 99, base=base)
    fields = batch_records(count)
    for index, world in enumerate(worlds):
        record = base.replace(**{name: float(np.broadcast_to(values, count)[index]) for name, values in fields.items()})
        world.set_imperfections(record, 99, index)
        assert batch.imperfections[index] == record
    expected = step_worlds(worlds, 120)
    for got, want in zip(step_batch(batch, 120), expected):
        assert np.array_equal(got, want)


def test_a_batch_copies_the_imperfect_state_of_its_worlds() -> None:
    world = make_world(sim.Imperfections.harsh(), 5, 2)
    for _ in range(30):
        world.tick(DT_S)
    batch = sim.SimBatch([world], threads=1)
    expected = step_worlds([world], 60)
    assert all(np.array_equal(got, want) for got, want in zip(step_batch(batch, 60), expected))


def test_changing_one_worlds_record_leaves_the_others() -> None:
    first = sim.SimBatch([make_world() for _ in range(3)], threads=1)
    second = sim.SimBatch([make_world() for _ in range(3)], threads=1)
    records = batch_records(3)
    first.set_imperfections(records, 4, base=sim.Imperfections.typical())
    records["slip_std"] = records["slip_std"].copy()
    records["slip_std"][1] = 0.3
    second.set_imperfections(records, 4, base=sim.Imperfections.typical())
    a, b = step_batch(first, 80), step_batch(second, 80)
    for got, want in zip(a, b):
        assert np.array_equal(got[:, [0, 2]], want[:, [0, 2]])
        assert not np.array_equal(got[:, 1], want[:, 1])


@pytest.mark.parametrize(("records", "error", "message"), [
    ({"slip_std": np.array([0.1, -0.2, 0.1])}, ValueError, r"world 1: Imperfections: slip_std must be at least 0, got -0.2"),
    ({"slip_std": np.zeros(4)}, ValueError, r"slip_std must be a number or an array of shape \(3,\), got shape \(4,\)"),
    ({"slipstd": 0.1}, TypeError, "no field named 'slipstd'"),
    ([0.1, 0.2, 0.3], TypeError, "an Imperfections or a dict"),
])
def test_bad_batch_records_name_world_field_and_value_and_change_nothing(records, error, message) -> None:
    batch = sim.SimBatch([make_world() for _ in range(3)], threads=1)
    batch.set_imperfections(sim.Imperfections.typical(), 1)
    with pytest.raises(error, match=message):
        batch.set_imperfections(records, 2)
    assert batch.imperfections == [sim.Imperfections.typical()] * 3


# ---- sweeps ----------------------------------------------------------------------------------

def test_sweep_columns_make_the_platform_imperfect_for_the_run_only(platform) -> None:
    rows = [{"name": "noisy", "seed": 5, "imperfect.preset": "typical", "imperfect.slip_std": "0.2"},
            {"name": "exact", "seed": 5}]
    noisy, exact = scenarios_from_rows(rows)
    assert noisy.imperfect == {"preset": "typical", "slip_std": 0.2}
    assert noisy.as_row()["imperfect.slip_std"] == 0.2

    def measure(scenario) -> dict[str, float]:
        record = sim.mock.imperfections()
        return {"slip_std": record.slip_std, "seed_used": float(sim.mock.imperfection_seed()),
                "line_noise_std": record.line_noise_std}

    result = execute(measure, noisy)
    assert result["figures"] == pytest.approx({"slip_std": 0.2, "seed_used": 5.0, "line_noise_std": 8.0})
    assert sim.mock.imperfections().is_ideal  # back to ideal after the run
    assert execute(measure, exact)["figures"]["slip_std"] == 0.0


@pytest.mark.parametrize(("column", "value", "message"), [
    ("imperfect.preset", "rough", r"field 'imperfect.preset': imperfect.preset: 'rough' is not one of ideal, typical, harsh"),
    ("imperfect.slipstd", "0.1", r"field 'imperfect.slipstd': imperfect.slipstd: unknown imperfection"),
    ("imperfect.worn_tape", "2", r"field 'imperfect.worn_tape': Imperfections: worn_tape must be within \[0, 1\], got 2"),
    ("imperfect.slip_std", "much", r"field 'imperfect.slip_std': imperfect.slip_std: 'much' is not a number"),
])
def test_bad_imperfection_columns_name_row_and_field(column: str, value: str, message: str) -> None:
    with pytest.raises(ScenarioError, match=rf"rows: row 1, {message}"):
        scenarios_from_rows([{"seed": 1, column: value}], source="rows")


def test_a_recorder_keeps_the_record_and_its_seed_in_the_metadata(platform) -> None:
    from kestrix import viz

    configure_mock_world(scenes.path("empty_table"), start=(50.0, 50.0, 0.0),
                         imperfections=sim.Imperfections.typical(), seed=12)
    meta = viz.Recorder(table(), meta={"run": "a"}).meta
    assert meta["imperfection_seed"] == "12" and meta["run"] == "a"
    assert eval(meta["imperfections"], {"Imperfections": sim.Imperfections}) == sim.Imperfections.typical()
    platform.set_imperfections(sim.Imperfections.ideal())
    assert viz.Recorder(table()).meta == {}  # an ideal run's recording stays as it was
