"""A robot program's typical run in simulation, end to end.

1. Calibrate the two line sensors on the simulated table and keep the thresholds in the
   calibration store.
2. Follow the tape loop with a program written against ``kestrix.hal`` only (motors and
   analog reads), served by the simulator through the mock platform.
3. Localize with the coprocessor odometry and the particle filter, resyncing with noisy
   absolute observations and the line sensors' detections.
4. Report the estimate's error against ground truth, keep the run as a recording
   (``demo_run.mcap``, for Foxglove or ``python -m kestrix.viz``) and draw map, true path,
   estimate and particles into a PNG with ``kestrix.viz``.

Run it with ``python -m kestrix.demo`` (the shipped scene line_course; ``--scene`` takes another
shipped scene's name or a map file). The calibration file and the log directory are written
into ``--workdir`` (the store works against the current working directory). By default
program, simulator and localization run in lockstep on simulated time
(``kestrix.testing.LockstepRunner``): every run prints the same figures and 30 s of driving
take a fraction of a second. ``--realtime`` paces the run against the wall clock
instead, with the localization's worker thread ticking on its own.
"""

from __future__ import annotations

import argparse
import importlib
import math
import os
import random
import shlex
import sys
import sysconfig
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

from kestrix import hal, localization, scenes, sim, testing, tunekeep, viz
from kestrix.foundation import Pose
from kestrix.map import FtmapParseError, MapSegment, SensorOffset, WorldMap

LEFT_MOTOR, RIGHT_MOTOR = 0, 1
LEFT_SENSOR, RIGHT_SENSOR = 0, 1
SENSOR_FORWARD_CM, SENSOR_STRAFE_CM = 8.0, 1.6
CALIBRATION_SET = "demo"
DEFAULT_SCENE = "line_course"
TICK_S = 0.01
WHEEL_RADIUS_M, TRACK_WIDTH_M = 0.03, 0.15
RECORD_EVERY_STEPS, RESYNC_EVERY_STEPS = 10, 100
# The recording keeps every step in memory until it is saved: ten simulated minutes at most.
MAX_SECONDS = 600.0
MIN_SPEEDUP, MAX_SPEEDUP = 0.1, 100.0


@dataclass
class Run:
    """Samples of one drive: ground truth and estimate, metres and radians."""

    truth: list[tuple[float, float, float]] = field(default_factory=list)
    estimate: list[tuple[float, float, float]] = field(default_factory=list)


def robot_config() -> sim.RobotConfig:
    robot = sim.RobotConfig()
    robot.line_sensors = [line_mount("left", LEFT_SENSOR, +SENSOR_STRAFE_CM), line_mount("right", RIGHT_SENSOR, -SENSOR_STRAFE_CM)]
    robot.wheel_radius_m = WHEEL_RADIUS_M
    robot.track_width_m = TRACK_WIDTH_M
    return robot


def line_mount(name: str, port: int, strafe_cm: float) -> sim.SensorMount:
    mount = sim.SensorMount()
    mount.name, mount.analog_port = name, port
    mount.forward_cm, mount.strafe_cm = SENSOR_FORWARD_CM, strafe_cm
    return mount


def attach_to_platform(robot: sim.RobotConfig, table: WorldMap, start: sim.Pose2D) -> None:
    sim.mock.configure(robot, sim.SimMotorMap(), table, start)
    for mount in robot.line_sensors:
        sim.mock.attach_line_sensor(mount.analog_port, mount.forward_cm, mount.strafe_cm, mount.name)


def first_line(table: WorldMap) -> MapSegment | None:
    """The first painted line running in +x: where the robot starts and calibrates."""
    for segment in table.segments:
        if segment.kind == MapSegment.LINE and segment.y1 == segment.y2 and segment.x2 > segment.x1:
            return segment
    return None


def drivable_scenes() -> list[str]:
    """Shipped scenes with a line the demo can start on."""
    return [name for name in scenes.names() if first_line(WorldMap.load(scenes.path(name))) is not None]


def scene_file(value: str) -> Path:
    """--scene: the name of a shipped scene (kestrix.scenes.names()) or the path of a map file."""
    return scenes.path(value) if value in scenes.names() else Path(value)


def scene_help() -> str:
    """--help for --scene: the shipped scenes the demo drives, and those it refuses and why."""
    drivable = drivable_scenes()
    refused = [name for name in scenes.names() if name not in drivable]
    text = f"a shipped scene ({', '.join(drivable)}) or the path of a map file to drive on (default {DEFAULT_SCENE})"
    if refused:
        text += (f"; the shipped {', '.join(refused)} {'is' if len(refused) == 1 else 'are'} refused: no painted line "
                 "running in +x for the robot to start on and follow")
    return text


def number_faults(seconds: float, speedup: float) -> list[str]:
    """--seconds and --speedup outside their bounds (NaN fails every comparison), as text naming the value."""
    faults = []
    if not 0.0 < seconds <= MAX_SECONDS:
        faults.append(f"--seconds {seconds:g}")
    if not MIN_SPEEDUP <= speedup <= MAX_SPEEDUP:
        faults.append(f"--speedup {speedup:g}")
    return faults


def use_workdir(folder: Path) -> str | None:
    """Makes ``folder`` (created with its parents when missing) the working directory once a
    file can be written there; returns the fault as one line when it cannot be."""
    try:
        folder.mkdir(parents=True, exist_ok=True)
        with tempfile.NamedTemporaryFile(dir=folder):
            pass
        os.chdir(folder)
    except (OSError, ValueError) as error:
        reason = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
        return f"demo: cannot use --workdir {folder} as the work folder: {reason}"
    return None


def viz_command(recording: Path) -> str:
    """The shell command that animates ``recording`` into a GIF beside it, runnable as printed
    from any folder: this interpreter by its full path, and the folder kestrix was imported from
    when that is not one of the interpreter's own package folders (a build tree)."""
    command = shlex.join([sys.executable or "python3", "-m", "kestrix.viz", str(recording),
                          "--gif", str(recording.with_suffix(".gif"))])
    package_root = Path(os.path.abspath(__file__)).parents[1].resolve()
    installed = {Path(sysconfig.get_paths()[key]).resolve() for key in ("purelib", "platlib")}
    return command if package_root in installed else f"PYTHONPATH={shlex.quote(str(package_root))} {command}"


def missing_demo_packages() -> list[str]:
    """Packages of the demo extra that the run's recording and picture need and that are not installed."""
    missing = []
    for name in ("mcap", "matplotlib"):
        try:
            importlib.import_module(name)
        except ImportError:
            missing.append(name)
    return missing


def calibrate(robot: sim.RobotConfig, table: WorldMap, line: MapSegment) -> tuple[float, float]:
    """Reads the left sensor over the tape and beside it; stores and returns (white, black) thresholds."""
    over_line, beside_line = [], []
    for step in range(5):
        x = line.x1 + 20.0 + 10.0 * step
        attach_to_platform(robot, table, sim.Pose2D(x - SENSOR_FORWARD_CM, line.y1 - SENSOR_STRAFE_CM, 0.0))
        over_line.append(hal.read_analog(LEFT_SENSOR))
        attach_to_platform(robot, table, sim.Pose2D(x - SENSOR_FORWARD_CM, line.y1 + 10.0, 0.0))
        beside_line.append(hal.read_analog(LEFT_SENSOR))
    white, black = sum(beside_line) / len(beside_line), sum(over_line) / len(over_line)
    white_threshold = black + 0.75 * (white - black)
    black_threshold = black + 0.25 * (white - black)
    tunekeep.store_readings(tunekeep.IR_SENSOR, white_threshold, black_threshold, CALIBRATION_SET)
    print(f"calibration: white reads {white:.0f}, black reads {black:.0f}; "
          f"stored thresholds white > {white_threshold:.1f}, black < {black_threshold:.1f} as set '{CALIBRATION_SET}'")
    return white_threshold, black_threshold


class LineFollower:
    """The robot program: keeps the tape between its two sensors (hal only).

    A sensor that sees the tape turns the robot towards it; once both lose it the robot keeps
    turning the same way for a short while, which carries it round corners.
    """

    def __init__(self, black_threshold: float, cruise_percent: int = 40, search_steps: int = 40):
        self.left_motor = hal.Motor(LEFT_MOTOR)
        self.right_motor = hal.Motor(RIGHT_MOTOR)
        self.black_threshold = black_threshold
        self.cruise, self.search_steps = cruise_percent, search_steps
        self.turning_left, self.searching = False, 0
        self.seen = (False, False)

    def sees_line(self, port: int) -> bool:
        return hal.read_analog(port) < self.black_threshold

    def step(self) -> tuple[bool, bool]:
        left, right = self.sees_line(LEFT_SENSOR), self.sees_line(RIGHT_SENSOR)
        if left != right:
            self.turning_left, self.searching = left, self.search_steps
        elif self.searching:
            self.searching -= 1
        if left != right or self.searching:
            inner, outer = -self.cruise // 3, self.cruise
            self.drive(*((inner, outer) if self.turning_left else (outer, inner)))
        else:
            self.drive(self.cruise, self.cruise)
        self.seen = left, right
        return self.seen

    def drive(self, left_percent: int, right_percent: int) -> None:
        self.left_motor.set_speed(left_percent)
        self.right_motor.set_speed(right_percent)

    def stop(self) -> None:
        self.drive(0, 0)


def resync_observation(rng: random.Random, noise_m: float, seen: tuple[bool, bool]) -> localization.Observation:
    """A noisy absolute fix (as from a camera landmark) plus the line sensors' detections."""
    truth = sim.mock.pose()
    pose = Pose(truth.x / 100.0 + rng.gauss(0.0, noise_m), truth.y / 100.0 + rng.gauss(0.0, noise_m), 0.0, truth.theta)
    observation = localization.Observation(pose, (noise_m, noise_m, math.inf))
    observation.surface_measurements = [
        localization.SurfaceMeasurement(localization.SurfaceKind.LINE, SensorOffset(SENSOR_FORWARD_CM, strafe), detected, 1.0)
        for strafe, detected in ((+SENSOR_STRAFE_CM, seen[0]), (-SENSOR_STRAFE_CM, seen[1]))
    ]
    return observation


def drive_lockstep(world: testing.MockWorld, black_threshold: float, seconds: float, recording: Path,
                   live_speedup: float | None = None) -> Run:
    """Program, simulator and localization stepped together in simulated time: same inputs, same run.

    With ``live_speedup`` the run is also streamed to Foxglove, paced at that many times real time.
    """
    service = testing.mock_localization(world)
    recorder = viz.Recorder(world.table, world.robot, service=service, path=recording)
    live = viz.serve(world.table, world.robot, service=service, speedup=live_speedup) if live_speedup else None
    follower, rng = LineFollower(black_threshold), random.Random(7)

    def resync(step: int, time_s: float) -> None:
        observation = resync_observation(rng, 0.02, follower.seen)
        recorder.observe(observation, time_s)
        if live is not None:
            live.observe(observation, time_s)

    try:
        run = testing.LockstepRunner(TICK_S).run(follower, seconds, localization=service,
                                                  callbacks=[testing.every(RESYNC_EVERY_STEPS, resync), recorder,
                                                             *([live] if live else [])])
    finally:
        follower.stop()
        if live is not None:
            live.close()
    recorder.save(run=run)
    rows = slice(RECORD_EVERY_STEPS, None, RECORD_EVERY_STEPS)
    return Run(truth=[tuple(p) for p in (run.true_pose[rows] / (100.0, 100.0, 1.0)).tolist()],
               estimate=[tuple(p) for p in run.estimate[rows].tolist()])


def drive(world: testing.MockWorld, black_threshold: float, seconds: float, speedup: float, recording: Path) -> Run:
    """The run paced against the wall clock, the localization's worker ticking on its own thread."""
    service = testing.mock_localization(world, autostart=True)
    recorder = viz.Recorder(world.table, world.robot, service=service, path=recording)
    follower, rng, run = LineFollower(black_threshold), random.Random(7), Run()
    steps = int(seconds / TICK_S)
    wall_start = time.monotonic()
    try:
        for step in range(1, steps + 1):
            seen = follower.step()
            sim.mock.tick(TICK_S)
            # Pace the run so the localization worker (100 Hz wall clock) sees small deltas.
            lag = step * TICK_S / speedup - (time.monotonic() - wall_start)
            if lag > 0:
                time.sleep(lag)
            if step % RESYNC_EVERY_STEPS == 0:
                recorder.observe(resync_observation(rng, 0.02, seen), step * TICK_S)
            recorder.sample(step * TICK_S)
            if step % RECORD_EVERY_STEPS == 0:
                record(run, service.get_pose())
            if step % 500 == 0:
                print(f"  driving: {step * TICK_S:5.1f} / {seconds:.0f} s simulated", flush=True)
    finally:
        follower.stop()
        service.stop()
    recorder.save()
    return run


def record(run: Run, estimate: Pose) -> None:
    truth = sim.mock.pose()
    run.truth.append((truth.x / 100.0, truth.y / 100.0, truth.theta))
    run.estimate.append((estimate.x, estimate.y, estimate.heading))


def report(run: Run) -> dict[str, float]:
    position_errors = [math.hypot(t[0] - e[0], t[1] - e[1]) for t, e in zip(run.truth, run.estimate)]
    heading_errors = [abs(math.remainder(t[2] - e[2], math.tau)) for t, e in zip(run.truth, run.estimate)]
    summary = {
        "samples": len(position_errors),
        "mean_position_error_cm": 100.0 * sum(position_errors) / len(position_errors),
        "max_position_error_cm": 100.0 * max(position_errors),
        "mean_heading_error_deg": math.degrees(sum(heading_errors) / len(heading_errors)),
        "path_length_m": sum(math.dist(a[:2], b[:2]) for a, b in zip(run.truth, run.truth[1:])),
    }
    print("estimate against ground truth over {samples} samples: mean position error {mean_position_error_cm:.2f} cm, "
          "max {max_position_error_cm:.2f} cm, mean heading error {mean_heading_error_deg:.2f} deg, "
          "true path {path_length_m:.2f} m".format(**summary))
    return summary


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m kestrix.demo", description=__doc__.splitlines()[0])
    parser.add_argument("--scene", type=scene_file, default=scenes.path(DEFAULT_SCENE), help=scene_help())
    parser.add_argument("--workdir", type=Path, default=Path("demo_out"),
                        help="folder for the calibration file, logs, the recording and the PNG, created when "
                             "missing (default demo_out)")
    parser.add_argument("--seconds", type=float, default=30.0,
                        help=f"simulated driving time in seconds, above 0 and at most {MAX_SECONDS:g} (default 30)")
    parser.add_argument("--realtime", action="store_true",
                        help="pace the run against the wall clock with the localization's worker thread "
                             "(default: lockstep in simulated time, the same figures on every run)")
    parser.add_argument("--speedup", type=float, default=4.0,
                        help=f"with --realtime or --live: simulated seconds per wall-clock second, {MIN_SPEEDUP:g} to "
                             f"{MAX_SPEEDUP:g} (default 4)")
    parser.add_argument("--live", action="store_true",
                        help="stream the lockstep run to Foxglove while it drives (open the connection the demo "
                             "prints, ws://127.0.0.1:8765), paced at --speedup")
    args = parser.parse_args(argv)
    faults = number_faults(args.seconds, args.speedup)
    if faults:
        parser.error(f"--seconds and --speedup must be positive and finite: --seconds above 0 and at most "
                     f"{MAX_SECONDS:g}, --speedup {MIN_SPEEDUP:g} to {MAX_SPEEDUP:g}; got {', '.join(faults)}")
    if args.live and args.realtime:
        parser.error("--live streams the lockstep run, paced at --speedup: leave out --realtime")

    missing = missing_demo_packages()
    if missing:
        print(f"demo: the recording and the picture of the run need the Python packages {', '.join(missing)}, "
              "not installed here; install the demo extra: pip install 'kestrix[demo]'", file=sys.stderr)
        return 1
    try:
        table = WorldMap.load(args.scene.resolve())
    except FtmapParseError as error:
        hint = "" if args.scene.is_file() else f"; shipped scenes it can drive: {', '.join(drivable_scenes())}"
        print(f"demo: {error}{hint}", file=sys.stderr)
        return 1
    line = first_line(table)
    if line is None:
        print(f"demo: {args.scene.name} has no painted line running in +x (a 'line x1 y x2 y w' with x2 > x1) for the "
              f"robot to start on and follow; shipped scenes it can drive: {', '.join(drivable_scenes())}", file=sys.stderr)
        return 1
    fault = use_workdir(args.workdir)
    if fault:
        print(fault, file=sys.stderr)
        return 1
    robot = robot_config()

    calibrate(robot, table, line)
    white_threshold, black_threshold = tunekeep.get_readings(tunekeep.IR_SENSOR, CALIBRATION_SET)
    start = sim.Pose2D(line.x1 + 10.0 - SENSOR_FORWARD_CM, line.y1, 0.0)
    attach_to_platform(robot, table, start)
    world = testing.MockWorld(table, robot, sim.SimMotorMap(), start)
    recording = Path.cwd() / "demo_run.mcap"
    where = f"x {start.x:.1f} cm, y {start.y:.1f} cm, heading {start.theta:.2f} rad"
    if args.realtime:
        print(f"driving {args.scene.name} for {args.seconds:.0f} s from {where}, paced at {args.speedup:g}x real time")
        run = drive(world, black_threshold, args.seconds, args.speedup, recording)
    else:
        print(f"driving {args.scene.name} for {args.seconds:.0f} s from {where} in lockstep (simulated time)")
        try:
            run = drive_lockstep(world, black_threshold, args.seconds, recording, args.speedup if args.live else None)
        except (OSError, viz.MissingExtraError) as error:  # the live view's port, or its package
            print(f"demo: {error}", file=sys.stderr)
            return 1
    sim.mock.detach()

    report(run)
    picture = Path.cwd() / "demo_run.png"
    viz.plot_run(viz.load(recording), png=picture, title="kestrix demo: line following with localization")
    print(f"recording: {recording} (open it in Foxglove, or animate it: {viz_command(recording)})")
    print(f"picture: {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
