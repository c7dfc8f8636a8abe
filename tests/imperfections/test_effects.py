"""Each effect against its parameters: means and spreads over many robots or ticks.

The draws come from fixed seeds, so every run of these tests sees the same numbers; the
tolerances are five standard errors of the sample size used, so a correct model passes with a
wide margin and a wrong spread, scale or sign fails.
"""
from __future__ import annotations

import math

import numpy as np
import pytest

from kestrix import sim
from imperfect_worlds import TAPE_Y_CM, make_world

ROBOTS = 400
DT_S = 0.01
MAX_OMEGA = 30.0  # rad/s at 100 %, the default motor map


def within_mean(samples: np.ndarray, expected: float, sigma: float) -> None:
    """The sample mean is within five standard errors of `expected` for draws of spread `sigma`."""
    assert abs(samples.mean() - expected) <= 5 * sigma / math.sqrt(len(samples)), (samples.mean(), expected)


def within_spread(samples: np.ndarray, sigma: float) -> None:
    """The sample standard deviation is within five standard errors of `sigma` (normal draws)."""
    assert abs(samples.std(ddof=1) - sigma) <= 5 * sigma / math.sqrt(2 * (len(samples) - 1)), (samples.std(), sigma)


def drive(world: sim.SimWorld, left: int, right: int, ticks: int) -> None:
    world.set_motor_command(0, left)
    world.set_motor_command(1, right)
    for _ in range(ticks):
        world.tick(DT_S)


def robots(record: sim.Imperfections, seed: int = 1, **start) -> list[sim.SimWorld]:
    return [make_world(record, seed, index, **start) for index in range(ROBOTS)]


# ---- drive -----------------------------------------------------------------------------------

def test_motor_gains_spread_around_one() -> None:
    worlds = robots(sim.Imperfections(motor_gain_std=0.04), start=(40.0, 20.0, 0.0))
    gains = []
    for world in worlds:
        world.set_motor_command(0, 50)
        for _ in range(300):  # 30 time constants: at the steady speed
            world.tick(DT_S)
        gains.append(world.wheel_omega_left / (0.5 * MAX_OMEGA))
    within_mean(np.array(gains), 1.0, 0.04)
    within_spread(np.array(gains), 0.04)


@pytest.mark.parametrize(("percent", "moves"), [(3, False), (-3, False), (4, True), (-4, True), (50, True)])
def test_dead_band_leaves_small_commands_idle(percent: int, moves: bool) -> None:
    world = make_world(sim.Imperfections(dead_band_percent=3.0), start=(40.0, 20.0, 0.0))
    drive(world, percent, percent, 20)
    assert (world.wheel_omega_left != 0.0) == moves


@pytest.mark.parametrize("latency", [1, 3, 7])
def test_latency_delays_a_command_by_its_ticks(latency: int) -> None:
    world = make_world(sim.Imperfections(latency_ticks=latency), start=(40.0, 20.0, 0.0))
    exact = make_world(start=(40.0, 20.0, 0.0))
    exact_omegas, late_omegas = [], []
    for step in range(40):
        percent = 80 if step < 20 else -30
        for w, out in ((world, late_omegas), (exact, exact_omegas)):
            w.set_motor_command(0, percent)
            w.tick(DT_S)
            out.append(w.wheel_omega_left)
    # The late wheel does what the exact one did `latency` ticks earlier.
    assert late_omegas[:latency] == [0.0] * latency
    assert late_omegas[latency:] == exact_omegas[:-latency]


def test_battery_sag_lowers_the_top_speed_over_the_run() -> None:
    world = make_world(sim.Imperfections(battery_sag_per_min=0.5), start=(40.0, 20.0, 0.0))
    world.set_motor_command(0, 100)
    speeds = {}
    for step in range(1, 6001):
        world.tick(DT_S)
        if step % 1500 == 0:
            speeds[step * DT_S] = world.wheel_omega_left
    # Half the top speed gone after a minute; the wheel trails the falling target by slope x time
    # constant, so it runs that much above it.
    lag = MAX_OMEGA * 0.5 / 60.0 * 0.1
    for seconds, omega in speeds.items():
        assert omega == pytest.approx(MAX_OMEGA * (1 - 0.5 * seconds / 60.0) + lag, abs=4e-3), seconds


def per_tick_steps(world: sim.SimWorld, ticks: int, left: int = 60, right: int = 60) -> tuple[np.ndarray, np.ndarray]:
    """Per tick: the true forward step and the odometry's (cm), in the robot's frame."""
    world.set_motor_command(0, left)
    world.set_motor_command(1, right)
    true_steps, odometry_steps = [], []
    for _ in range(ticks):
        before, odometry_before = world.pose, world.odometry_pose
        world.tick(DT_S)
        after, odometry_after = world.pose, world.odometry_pose
        true_steps.append(math.hypot(after.x - before.x, after.y - before.y))
        odometry_steps.append(math.hypot(odometry_after.x - odometry_before.x, odometry_after.y - odometry_before.y))
    return np.array(true_steps), np.array(odometry_steps)


def test_slip_is_real_motion_the_odometry_does_not_see() -> None:
    sigma = 0.05
    world = make_world(sim.Imperfections(slip_std=sigma), 4, start=(10.0, 20.0, 0.0))
    world.set_map(sim.WorldMap())  # no walls: 2000 ticks of driving
    true_steps, odometry_steps = per_tick_steps(world, 2000, 30, 30)
    slip = 1.0 - true_steps[100:] / odometry_steps[100:]
    assert slip.min() >= 0.0
    # |N(0, sigma)|: mean sigma sqrt(2/pi), spread sigma sqrt(1 - 2/pi).
    within_mean(slip, sigma * math.sqrt(2 / math.pi), sigma * math.sqrt(1 - 2 / math.pi))
    assert world.pose.x < world.odometry_pose.x  # the robot is behind where its odometry says


def test_slip_grows_with_acceleration() -> None:
    world = make_world(sim.Imperfections(slip_per_accel_s2_m=0.05), start=(10.0, 20.0, 0.0))
    true_steps, odometry_steps = per_tick_steps(world, 200, 100, 100)
    slip = 1.0 - true_steps / odometry_steps
    # A start from rest at full power: the first tick's acceleration is v / dt.
    speed_m_s = odometry_steps[0] / 100.0 / DT_S  # the wheels' speed after the first tick
    assert slip[0] == pytest.approx(min(0.9, 0.05 * speed_m_s / DT_S), rel=1e-3)
    assert slip[-1] < 1e-3 < slip[0]  # cruising at the top speed: no acceleration, no slip


# ---- odometry and IMU ------------------------------------------------------------------------

def test_wheel_scale_errors_scale_the_odometry_distance() -> None:
    sigma = 0.02
    ratios = []
    for world in robots(sim.Imperfections(odometry_scale_std=sigma), 2, start=(10.0, 20.0, 0.0)):
        world.set_map(sim.WorldMap())
        drive(world, 50, 50, 100)
        ratios.append((world.odometry_pose.x - 10.0) / (world.pose.x - 10.0))
    # Driving straight, the distance scales with the mean of the two wheels' errors.
    within_mean(np.array(ratios), 1.0, sigma / math.sqrt(2))
    within_spread(np.array(ratios), sigma / math.sqrt(2))


def test_odometry_noise_is_a_fraction_of_each_ticks_travel() -> None:
    noise = 0.03
    world = make_world(sim.Imperfections(odometry_noise=noise), 8, start=(10.0, 20.0, 0.0))
    world.set_map(sim.WorldMap())
    true_steps, odometry_steps = per_tick_steps(world, 2000, 40, 40)
    error = odometry_steps[50:] / true_steps[50:] - 1.0
    # Forward error N(0, noise) plus a sideways one of the same spread: the length grows by
    # about noise^2 / 2 on average, too little to see here.
    within_mean(error, 0.0, noise)
    within_spread(error, noise)


@pytest.mark.parametrize(("field", "value", "seconds", "spread_of"), [
    ("imu_bias_std_rad_s", 0.004, 10.0, lambda v, t: v * t),
    ("imu_random_walk_rad_sqrt_s", 0.003, 4.0, lambda v, t: v * math.sqrt(t)),
])
def test_heading_drift_of_a_robot_standing_still(field: str, value: float, seconds: float, spread_of) -> None:
    drifts = []
    for world in robots(sim.Imperfections(**{field: value}), 3):
        for _ in range(round(seconds / DT_S)):
            world.tick(DT_S)
        assert world.pose.theta == 0.0
        drifts.append(world.odometry_pose.theta)
    within_mean(np.array(drifts), 0.0, spread_of(value, seconds))
    within_spread(np.array(drifts), spread_of(value, seconds))


def test_gyro_reads_the_true_rate_plus_the_same_bias_as_the_heading_drifts() -> None:
    world = make_world(sim.Imperfections(imu_bias_std_rad_s=0.01), 12, 5, start=(100.0, 20.0, 0.0))
    drive(world, 40, -40, 100)
    bias = world.gyro_yaw_rate - world.yaw_rate_rad_s
    assert bias != 0.0
    assert world.odometry_pose.theta - world.pose.theta == pytest.approx(bias * 100 * DT_S, rel=1e-3)


def test_heading_sample_noise_is_white() -> None:
    noise = 0.02
    world = make_world(sim.Imperfections(imu_noise_rad=noise), 6)
    samples = []
    for _ in range(2000):
        world.tick(DT_S)
        samples.append(world.odometry_pose.theta)
    samples = np.array(samples)
    within_mean(samples, 0.0, noise)
    within_spread(samples, noise)
    # White: consecutive samples are uncorrelated (five standard errors of a correlation).
    assert abs(np.corrcoef(samples[:-1], samples[1:])[0, 1]) < 5 / math.sqrt(len(samples))


# ---- line sensors ----------------------------------------------------------------------------

def line_readings(world: sim.SimWorld, ticks: int) -> np.ndarray:
    values = []
    for _ in range(ticks):
        world.tick(DT_S)
        values.append(world.read_analog(0))
    return np.array(values, dtype=np.float64)


def test_line_sensor_offset_ambient_and_noise() -> None:
    record = sim.Imperfections(line_offset_std=12.0, line_ambient=200.0, line_noise_std=9.0)
    per_robot_means = []
    for index, world in enumerate(robots(record, 5)):
        values = line_readings(world, 50)  # the sensor stands over the tape: ideal reading 0
        per_robot_means.append(values.mean())
        if index == 0:
            long_run = line_readings(world, 2000)
            # Read noise plus the rounding to whole counts.
            within_spread(long_run, math.sqrt(9.0 ** 2 + 1 / 12))
    # Across robots: the ambient light plus each sensor's own offset.
    within_mean(np.array(per_robot_means), 200.0, math.hypot(12.0, 9.0 / math.sqrt(50)))
    within_spread(np.array(per_robot_means), math.hypot(12.0, 9.0 / math.sqrt(50)))


def test_line_sensor_gain() -> None:
    # Off the tape the ideal reading is 1023; dark ambient keeps the result inside 0..1023.
    readings = []
    for world in robots(sim.Imperfections(line_gain_std=0.05, line_ambient=-300.0), 6, start=(40.0, 20.0, 0.0)):
        world.tick(DT_S)
        readings.append(world.read_analog(0))
    within_mean(np.array(readings, dtype=float), 723.0, 1023 * 0.05)
    within_spread(np.array(readings, dtype=float), 1023 * 0.05)


def tape_profile(seed: int, robot_index: int, worn: float = 0.5) -> np.ndarray:
    world = make_world(sim.Imperfections(worn_tape=worn), seed, robot_index, start=(10.0, TAPE_Y_CM, 0.0))
    readings = []
    for x_cm in np.arange(10.0, 230.0, 0.5):
        world.set_pose(sim.Pose2D(float(x_cm), TAPE_Y_CM, 0.0))
        readings.append(world.read_analog(0))
    return np.array(readings, dtype=np.float64)


def test_worn_tape_varies_smoothly_along_the_line_and_belongs_to_the_table() -> None:
    profile = tape_profile(3, 0)
    assert profile.min() >= 0 and profile.max() <= round(1023 * 0.5)
    # Wear of uniform depth at patch corners 4 cm apart: mean half the most wear, and at most
    # an eighth of it per half centimetre (plus a count of rounding) from one point to the next.
    corners = 220 / 4
    assert abs(profile.mean() - 1023 * 0.25) <= 5 * 1023 * 0.5 / math.sqrt(12) / math.sqrt(corners)
    assert np.abs(np.diff(profile)).max() <= 1023 * 0.5 / 8 + 1
    assert profile.std() > 1023 * 0.5 * 0.1  # really varies
    # The same worn table for every robot of the seed; another seed wears it elsewhere.
    assert np.array_equal(profile, tape_profile(3, 7))
    assert not np.array_equal(profile, tape_profile(4, 0))


# ---- distance sensors ------------------------------------------------------------------------

def test_distance_dropouts_read_no_target() -> None:
    exact = make_world(start=(100.0, 20.0, 0.0))
    no_target = make_world(start=(100.0, 20.0, 0.0))
    no_target.set_map(sim.WorldMap())
    no_target.tick(DT_S)
    world = make_world(sim.Imperfections(dropout_probability=0.2), 9, start=(100.0, 20.0, 0.0))
    exact.tick(DT_S)
    readings = []
    for _ in range(4000):
        world.tick(DT_S)
        readings.append(world.read_analog(1))
    readings = np.array(readings)
    dropped = readings == no_target.read_analog(1)
    assert set(readings[~dropped]) == {exact.read_analog(1)}
    within_mean(dropped.astype(float), 0.2, math.sqrt(0.2 * 0.8))


def test_distance_latency_reads_at_an_older_pose() -> None:
    exact = make_world(start=(150.0, 20.0, 0.0))
    late = make_world(sim.Imperfections(distance_latency_ticks=4), start=(150.0, 20.0, 0.0))
    exact_readings, late_readings = [], []
    for w, out in ((exact, exact_readings), (late, late_readings)):
        w.set_motor_command(0, 60)
        w.set_motor_command(1, 60)
        for _ in range(150):
            w.tick(DT_S)
            out.append(w.read_analog(1))
    assert late_readings[4:] == exact_readings[:-4]
    assert late_readings != exact_readings  # the wall came closer on the way: the delay shows


def test_a_sample_is_the_same_however_often_it_is_read() -> None:
    world = make_world(sim.Imperfections.harsh(), 10)
    twin = make_world(sim.Imperfections.harsh(), 10)
    for _ in range(50):
        world.tick(DT_S)
        twin.tick(DT_S)
        first = (world.read_analog(0), world.read_analog(1))
        assert (world.read_analog(0), world.read_analog(1)) == first
    assert (twin.read_analog(0), twin.read_analog(1)) == first
