"""Kidnapped-robot and global-start runs of the localization on a shipped scene with walls, over
many seeds, in simulated time; and tracking accuracy with recovery on against the default.

The robot wanders the line_course table (walls, a block, a painted loop) with two line sensors
and two distance sensors (ahead and to the left). The program turns away from walls it sees
ahead. The service only ever gets the sensors' readings (no pose fixes): ranges by ray cast,
lines as booleans. One process per run (a plain process pool over the seeds):

    PYTHONPATH=build/dev/python python benchmarks/localization/bench_recovery.py --seeds 100
    PYTHONPATH=build/dev/python python benchmarks/localization/bench_recovery.py --plot docs/guide/images/kidnapping.png

With --diagnose, the runs that miss their limit are also sorted by why (found later, robot
pinned against a wall, near the truth, on a look-alike place, settled elsewhere, not converged).
"""
from __future__ import annotations

import argparse
import math
import os
import statistics
from concurrent.futures import ProcessPoolExecutor

import numpy as np

DT_S = 0.01
OBSERVE_EVERY = 10  # steps: 10 observations per simulated second
LINE_SENSORS = [(0, 8.0, 3.0), (1, 8.0, -3.0)]  # port, forward_cm, strafe_cm
DISTANCE_SENSORS = [(2, 8.0, 0.0, 0.0), (3, 0.0, 6.0, math.pi / 2)]  # port, forward, strafe, mount angle
SENSOR_RANGE_CM = 45.0  # the infrared curve reads alike beyond 45 cm
LINE_SIGMA_CM = 3.0  # soft: a line reading should not decide alone
RECOVERED_M, RECOVERED_RAD = 0.05, math.radians(5)
RECOVERY = (0.01, 0.1)  # alpha_slow, alpha_fast
TABLE_CENTRE_M = (1.2, 0.8)
LIMITS_S = {"kidnap": 10.0, "global": 15.0}  # after the kidnapping, after the start
KIDNAP_AT_S = 5.0
PINNED_S = 3.0
NEAR_M, NEAR_RAD = 0.15, math.radians(15)  # a miss this small is the right place, not a look-alike


def analog_to_range_cm(value: int) -> float | None:
    """The simulated infrared sensor's reading as a range, cm: None where the curve is flat
    (3 to 10 cm) and so says nothing; SENSOR_RANGE_CM for "nothing within 45 cm"."""
    if value > 635:
        return None
    # 307.75 - 279.3 e + 180.9 e^2 = value, e = 0.0444 d - 1.2222, on 10..45 cm; the curve
    # bottoms out at 200 (45 cm) and reads 188 beyond.
    discriminant = 279.3**2 - 4 * 180.9 * (307.75 - value)
    if discriminant <= 0.0:
        return SENSOR_RANGE_CM
    e = (279.3 - math.sqrt(discriminant)) / (2 * 180.9)
    return min((e + 1.2222) / 0.0444, SENSOR_RANGE_CM)


def config(recovery: bool, global_start: bool, seed: int):
    from kestrix import localization

    options = dict(particle_count=1500, rng_seed=seed, heading_aware_motion=True, observation_injection_ratio=0.0,
                   global_start=global_start, range_noise_cm=2.0)
    if recovery:
        options.update(recovery_alpha_slow=RECOVERY[0], recovery_alpha_fast=RECOVERY[1])
    return localization.LocalizationConfig(**options)


def free_pose(rng, table_map):
    while True:
        x, y = rng.uniform(0.25, 2.15), rng.uniform(0.25, 1.35)
        walls = [(1.0, 0.0, 1.0, 0.25, 0.03), (2.2, 0.6, 2.4, 0.6, 0.0075), (1.4, 0.9, 1.6, 0.9, 0.05)]
        if all(_segment_distance(x, y, *w[:4]) > w[4] + 0.18 for w in walls):
            return x, y, rng.uniform(-math.pi, math.pi)


def _segment_distance(x, y, x1, y1, x2, y2):
    dx, dy = x2 - x1, y2 - y1
    u = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - x1 - u * dx, y - y1 - u * dy)


def configure(table_map, pose_m):
    from kestrix import sim

    robot = sim.RobotConfig(line_sensors=[sim.SensorMount(name=f"line{p}", forward_cm=f, strafe_cm=s, analog_port=p)
                                          for p, f, s in LINE_SENSORS])
    sim.mock.enable_auto_tick(False)
    sim.mock.configure(robot, sim.SimMotorMap(), table_map, sim.Pose2D(100 * pose_m[0], 100 * pose_m[1], pose_m[2]))
    for port, forward, strafe in LINE_SENSORS:
        sim.mock.attach_line_sensor(port, forward, strafe)
    for port, forward, strafe, angle in DISTANCE_SENSORS:
        # A ray longer than the table: the curve's "nothing within range" value (275) would
        # read like 30 cm.
        sim.mock.attach_distance_sensor(port, forward, strafe, angle, 1000.0)
    return robot


def observation():
    from kestrix import localization, sim
    from kestrix.foundation import Pose

    o = localization.Observation(Pose(math.nan, math.nan, 0.0, math.nan), (math.inf, math.inf, math.inf))
    o.surface_measurements = [
        localization.SurfaceMeasurement(localization.SurfaceKind.LINE, (f, s), sim.mock.read_analog(p) < 512, LINE_SIGMA_CM)
        for p, f, s in LINE_SENSORS]
    ranges = []
    for port, forward, strafe, angle in DISTANCE_SENSORS:
        r = analog_to_range_cm(sim.mock.read_analog(port))
        if r is not None:
            ranges.append(localization.Observation.RangeMeasurement((forward, strafe), angle, r, SENSOR_RANGE_CM))
    o.range_measurements = ranges
    return o


def error(service):
    """(position error m, heading error rad, truth (x m, y m, heading rad), estimate (the same))."""
    from kestrix import sim

    truth, estimate = sim.mock.pose(), service.get_pose()
    position = math.hypot(estimate.x - truth.x / 100, estimate.y - truth.y / 100)
    heading = abs(math.remainder(estimate.heading - truth.theta, math.tau))
    return position, heading, (truth.x / 100, truth.y / 100, truth.theta), (estimate.x, estimate.y, estimate.heading)


class Wanderer:
    """Drives ahead; turns on the spot for a while when the front sensor sees a wall near. A
    bump (a wall corner or a block's end the front ray passes by) backs it off first: pinned
    against a wall, a robot stands still, and its readings say nothing new."""

    BACK_OFF_STEPS = 40

    def __init__(self, rng):
        self.rng, self.turning, self.backing = rng, 0, 0

    def step(self):
        from kestrix import sim

        if self.backing == 0 and sim.mock.wall_contact():
            self.backing = self.BACK_OFF_STEPS
        if self.backing:
            self.backing -= 1
            if self.backing == 0:
                self.turning = self._turn()
            self._drive(-45, -45)
            return
        if self.turning == 0 and (analog_to_range_cm(sim.mock.read_analog(2)) or 0.0) < 25.0:
            self.turning = self._turn()
        if self.turning:
            sign = 1 if self.turning > 0 else -1
            self._drive(-35 * sign, 35 * sign)
            self.turning -= sign
        else:
            self._drive(45, 45)

    def _turn(self):
        """Steps to turn on the spot, signed: positive turns left."""
        return int(self.rng.integers(40, 120)) * (1 if self.rng.random() < 0.5 else -1)

    @staticmethod
    def _drive(left, right):
        from kestrix import sim

        sim.mock.set_motor_command(0, left)
        sim.mock.set_motor_command(1, right)


def run(scenario: str, seed: int, recovery: bool = True, seconds: float | None = None, trace: bool = False):
    """One run; returns (scenario, seed, time to recover or converge in s or None, mean error m, trace).
    The trace has one row per observation: (t s, position error m, heading error rad, converged
    flag, truth x, y, heading, estimate x, y, heading)."""
    from kestrix import localization, scenes
    from kestrix.foundation import Pose
    from kestrix.map import WorldMap
    from kestrix.testing.world import MockWorld, drivetrain_kinematics
    from kestrix import hal, wheelsync

    rng = np.random.default_rng(seed)
    table = WorldMap.load(scenes.path("line_course"))
    start = free_pose(rng, table)
    robot = configure(table, start)
    odometry = wheelsync.Stm32Odometry(hal.MockIMU(), drivetrain_kinematics(robot, __import__("kestrix").sim.SimMotorMap()),
                                       hal.MockOdometryBridge())
    service = localization.Localization(odometry, config(recovery, scenario == "global", seed), table, autostart=False)
    if scenario != "global":
        service.observe(localization.Observation(Pose(*start[:2], 0.0, start[2]), (0.005, 0.005, 0.01)))
    wanderer = Wanderer(rng)
    kidnap_step = int(KIDNAP_AT_S / DT_S) if scenario == "kidnap" else None
    limit_s = seconds if seconds is not None else {"kidnap": _end_s("kidnap"), "global": _end_s("global"), "track": 30.0}[scenario]
    found, errors, samples = None, [], []
    for step in range(int(limit_s / DT_S)):
        if step == kidnap_step:
            configure(table, free_pose(rng, table))  # carried elsewhere: the odometry restarts from its origin
        wanderer.step()
        from kestrix import sim

        sim.mock.tick(DT_S)
        service.tick()
        if step % OBSERVE_EVERY == 0:
            service.observe(observation())
            position, heading, truth, estimate = error(service)
            t = step * DT_S
            errors.append(position)
            if trace:
                samples.append((t, position, heading, float(service.confidence().converged), *truth, *estimate))
            since = t - (kidnap_step * DT_S if kidnap_step is not None else 0.0)
            if found is None and since >= 0 and position < RECOVERED_M and heading < RECOVERED_RAD and (
                    scenario != "kidnap" or step > kidnap_step):
                found = since
    service.stop()
    return scenario, seed, found, float(np.mean(errors)), samples if trace else None


def _run(args):
    return run(*args)


def main():
    parser = argparse.ArgumentParser(description=" ".join(__doc__.split("\n\n")[0].split()))
    parser.add_argument("--seeds", type=int, default=100, help="seeds per scenario (default 100)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="runs at once, one process each (default: the number of CPUs)")
    parser.add_argument("--plot", help="write a PNG of the error against time for one kidnapping and stop")
    parser.add_argument("--diagnose", action="store_true",
                        help="also sort the kidnappings and global starts that fail by why (runs them 10 s longer)")
    args = parser.parse_args()
    if args.plot:
        return plot(args.plot)
    # Diagnosing runs each kidnapping and global start 10 s past its limit, to tell late from never.
    extra_s = 10.0 if args.diagnose else 0.0
    jobs = [(scenario, s, True, _end_s(scenario) + extra_s, args.diagnose)
            for scenario in ("kidnap", "global") for s in range(args.seeds)]
    jobs += [("track", s, recovery) for recovery in (True, False) for s in range(min(args.seeds, 20))]
    with ProcessPoolExecutor(args.workers) as pool:
        results = list(pool.map(_run, jobs, chunksize=4))
    kidnap = [r for j, r in zip(jobs, results) if j[0] == "kidnap"]
    global_ = [r for j, r in zip(jobs, results) if j[0] == "global"]
    track_on = [r[3] for j, r in zip(jobs, results) if j[0] == "track" and j[2]]
    track_off = [r[3] for j, r in zip(jobs, results) if j[0] == "track" and not j[2]]
    print(f"{'scenario':<34} {'seeds':>5} {'success':>8} {'median s':>9}")
    for name, rows, limit in (("kidnapped, recovered within 10 s", kidnap, LIMITS_S["kidnap"]),
                              ("global start, converged within 15 s", global_, LIMITS_S["global"])):
        times = [r[2] for r in rows if r[2] is not None and r[2] <= limit]
        median = f"{statistics.median(times):9.2f}" if times else "      -  "
        print(f"{name:<34} {len(rows):>5} {len(times) / len(rows):>8.0%} {median}")
    print(f"tracking, 30 s wander, mean position error: recovery on {np.mean(track_on) * 100:.2f} cm, "
          f"default {np.mean(track_off) * 100:.2f} cm ({len(track_on)} seeds each)")
    if args.diagnose:
        print_diagnosis(kidnap + global_)


def look_alikes(pose):
    """The poses that look like `pose` to sensors that see only the table's outline near them:
    turned half a turn about the centre; in the next corner of the table one way or the other (a
    quarter turn that carries the nearest corner onto that one: two borders at the same
    distances); and mirrored across either axis through the centre (a mirror would need the
    left sensor on the right)."""
    x, y, heading = pose
    cx, cy = TABLE_CENTRE_M
    images = {"half turn": (2 * cx - x, 2 * cy - y, heading + math.pi)}
    corners = [(0.0, 0.0), (2 * cx, 0.0), (2 * cx, 2 * cy), (0.0, 2 * cy)]  # a quarter turn left takes each to the next
    nearest = min(range(4), key=lambda i: math.hypot(x - corners[i][0], y - corners[i][1]))
    for name, step, turn in (("next corner, quarter turn left", 1, math.pi / 2),
                             ("next corner, quarter turn right", -1, -math.pi / 2)):
        (ax, ay), (bx, by) = corners[nearest], corners[(nearest + step) % 4]
        c, s = math.cos(turn), math.sin(turn)
        images[name] = (bx + c * (x - ax) - s * (y - ay), by + s * (x - ax) + c * (y - ay), heading + turn)
    images["mirror x"] = (2 * cx - x, y, math.pi - heading)
    images["mirror y"] = (x, 2 * cy - y, -heading)
    return images


def _near(a, b):
    return math.hypot(a[0] - b[0], a[1] - b[1]) < NEAR_M and abs(math.remainder(a[2] - b[2], math.tau)) < NEAR_RAD


def place(truth, estimate):
    """Where the estimate sits against the truth: 'near', 'look-alike: <which>', or None."""
    if _near(estimate, truth):
        return "near"
    for name, image in look_alikes(truth).items():
        if _near(estimate, image):
            return f"look-alike: {name}"
    return None


def _at_limit(scenario, samples):
    end = _end_s(scenario)
    return max((r for r in samples if r[0] <= end + 1e-9), key=lambda r: r[0])


def classify(scenario, found, samples):
    """Why a run missed its limit: 'late', 'pinned' (the robot stood still for the last
    PINNED_S before the limit), 'near', 'look-alike: <which>', 'wrong place' (a settled cloud
    elsewhere) or 'not converged'; None when it made it."""
    limit = LIMITS_S[scenario]
    if found is not None and found <= limit:
        return None
    if found is not None:
        return "late"
    row = _at_limit(scenario, samples)
    before = min((r for r in samples if r[0] >= _end_s(scenario) - PINNED_S - 1e-9), key=lambda r: r[0])
    if math.hypot(row[4] - before[4], row[5] - before[5]) < 0.01 and abs(math.remainder(row[6] - before[6], math.tau)) < 0.02:
        return "pinned"
    converged, truth, estimate = row[3], tuple(row[4:7]), tuple(row[7:10])
    return place(truth, estimate) or ("wrong place" if converged else "not converged")


def _end_s(scenario):
    """Simulated time at which a run's limit falls, s."""
    return LIMITS_S[scenario] + (KIDNAP_AT_S if scenario == "kidnap" else 0.0)


def print_diagnosis(results):
    """Each failed run with its class and its state at the limit, then the counts per class."""
    for scenario in ("kidnap", "global"):
        classes: dict[str, list[int]] = {}
        for scenario_, seed, found, _, samples in results:
            if scenario_ == scenario and (why := classify(scenario, found, samples)) is not None:
                classes.setdefault(why, []).append(seed)
                row = _at_limit(scenario, samples)
                where = place(tuple(row[4:7]), tuple(row[7:10])) if why == "late" else None
                why_where = f"{why} (at the limit: {where})" if where else why
                print(f"{scenario} seed {seed}: {why_where}; found after {found} s; at the limit error {row[1] * 100:.1f} cm "
                      f"{math.degrees(row[2]):.1f} deg, truth ({row[4]:.2f}, {row[5]:.2f}, {math.degrees(row[6]):.0f} deg), "
                      f"estimate ({row[7]:.2f}, {row[8]:.2f}, {math.degrees(row[9]):.0f} deg)")
        runs = sum(1 for r in results if r[0] == scenario)
        print(f"{scenario}: {runs - sum(map(len, classes.values()))} of {runs} within {LIMITS_S[scenario]:.0f} s")
        for why, which in sorted(classes.items(), key=lambda kv: -len(kv[1])):
            print(f"  {why:<24} {len(which):>3}  seeds {which}")


def plot(path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(8, 3.6), dpi=110)
    for recovery, colour in ((True, "tab:blue"), (False, "tab:red")):
        _, _, _, _, samples = run("kidnap", 3, recovery=recovery, seconds=15.0, trace=True)
        t, position, heading = np.array(samples)[:, :3].T
        label = "recovery on" if recovery else "recovery off (default)"
        ax.plot(t, position * 100, color=colour, label=label)
    ax.axvline(5.0, color="grey", linestyle="--", linewidth=1)
    ax.text(5.15, 0.3, "robot carried elsewhere", color="grey")
    ax.axhline(RECOVERED_M * 100, color="green", linestyle=":", linewidth=1, label="recovered below this (5 cm)")
    ax.set_yscale("log")
    ax.set_xlabel("simulated time (s)")
    ax.set_ylabel("position error (cm)")
    ax.set_title("Kidnapped robot on line_course: walls and lines only, no pose fixes")
    ax.legend(loc="lower right")
    fig.tight_layout()
    fig.savefig(path)
    print(f"wrote {path}")


if __name__ == "__main__":
    main()
