"""Lockstep speed: a 30 s line-following run with localization (128 particles, a tick every
10 ms of simulated time, a resync observation every second) stepped from Python in simulated
time, against real time and against the same run paced at the demo's old 4x real time; plus
where a lockstep step spends its time.

    PYTHONPATH=build/dev/python python3 benchmarks/lockstep/bench_lockstep.py [--fast-mode]

The paced mode sleeps to hold its pace, so it is measured over a shorter stretch
(--paced-seconds) and scaled to the full run; the scaling is printed.
"""
from __future__ import annotations

import argparse
import os
import random
import tempfile
import time
from pathlib import Path

import numpy as np
from kestrix import demo, localization, scenes, sim, testing
from kestrix.map import WorldMap

DT_S = 0.01
RESYNC_EVERY_STEPS = 100
OLD_DEMO_SPEEDUP = 4.0


def attach_world() -> tuple[testing.MockWorld, float]:
    """The demo's robot on its tape loop, start pose and black threshold as the demo uses them."""
    table = WorldMap.load(scenes.path("line_course"))
    line = demo.first_line(table)
    start = sim.Pose2D(line.x1 + 10.0 - demo.SENSOR_FORWARD_CM, line.y1, 0.0)
    world = testing.configure_mock_world(table, demo.robot_config(), start=start)
    return world, 255.75  # black threshold the demo's calibration stores for this scene


def lockstep_parts(seconds: float, fast_mode: bool = False
                   ) -> tuple[demo.LineFollower, localization.Localization, list[testing.Callback]]:
    """The demo's follower, its localization service and the resync callback. ``fast_mode``
    switches the service to its opt-in fast mode (other draws, so other estimates; a cloud this
    small runs on the calling thread)."""
    world, black_threshold = attach_world()
    config = localization.LocalizationConfig(particle_count=128, fast_mode=fast_mode)
    service = testing.mock_localization(world, config)
    follower, rng = demo.LineFollower(black_threshold), random.Random(7)

    def resync(step: int, time_s: float) -> None:
        service.observe(demo.resync_observation(rng, 0.02, follower.seen))

    return follower, service, [testing.every(RESYNC_EVERY_STEPS, resync)]


def lockstep_times_s(seconds: float, fast_mode: bool = False) -> tuple[float, float]:
    """Wall time and this process's CPU time of one lockstep run, seconds."""
    follower, service, callbacks = lockstep_parts(seconds, fast_mode)
    wall, cpu = time.perf_counter(), time.process_time()
    run = testing.LockstepRunner(DT_S).run(follower, seconds, localization=service, callbacks=callbacks)
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    assert run.steps == round(seconds / DT_S)
    return wall, cpu


def paced_wall_s(seconds: float) -> float:
    """The demo's paced drive (it records the run as it goes; the recording is thrown away)."""
    world, black_threshold = attach_world()
    with tempfile.TemporaryDirectory() as scratch:
        started = time.perf_counter()
        demo.drive(world, black_threshold, seconds, OLD_DEMO_SPEEDUP, Path(scratch) / "paced.npz")
        return time.perf_counter() - started


PARTS = ("robot program", "sim.mock.tick", "localization tick", "callbacks + recording")


def step_cost_split(seconds: float, fast_mode: bool = False) -> dict[str, tuple[float, float]]:
    """Per part of a step, the median and the mean wall time over the run's steps, microseconds,
    timed inside a loop that does what the runner does (the runner itself carries no timers).
    On a busy machine the median leaves out the steps in which the process lost the CPU; the
    mean keeps them, and the rare costs too (a resync every 100 steps)."""
    follower, service, callbacks = lockstep_parts(seconds, fast_mode)
    tick_world, steps = sim.mock.tick, round(seconds / DT_S)
    columns = np.empty((steps + 1, 3)), np.empty((steps + 1, 3)), np.empty((steps + 1, 3)), np.empty(steps + 1, bool)
    record = sim.LockstepRows(*columns, service.get_pose).record  # the runner's record of a step
    clock = time.perf_counter_ns
    stamps = []
    for step in range(1, steps + 1):
        t0 = clock()
        follower.step()
        t1 = clock()
        tick_world(DT_S)
        t2 = clock()
        service.tick()
        t3 = clock()
        for callback in callbacks:
            callback(step, step * DT_S)
        record(step)
        stamps.append((t0, t1, t2, t3, clock()))
    durations_us = np.diff(np.array(stamps, dtype=np.int64), axis=1) / 1000.0
    return {part: (float(np.median(durations_us[:, i])), float(durations_us[:, i].mean()))
            for i, part in enumerate(PARTS)}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=30.0, help="simulated seconds of the run (default 30)")
    parser.add_argument("--paced-seconds", type=float, default=3.0,
                        help="simulated seconds measured in the paced mode, scaled to --seconds (default 3)")
    parser.add_argument("--repeats", type=int, default=5, help="lockstep runs; the fastest counts (default 5)")
    parser.add_argument("--fast-mode", action="store_true",
                        help="the localization in its opt-in fast mode (default: the exact draws)")
    args = parser.parse_args()

    runs = [lockstep_times_s(args.seconds, args.fast_mode) for _ in range(args.repeats)]
    lockstep, lockstep_cpu = min(wall for wall, _ in runs), min(cpu for _, cpu in runs)
    paced_stretch = paced_wall_s(args.paced_seconds)
    paced = paced_stretch * args.seconds / args.paced_seconds
    split = step_cost_split(args.seconds, args.fast_mode)
    sim.mock.detach()

    steps = round(args.seconds / DT_S)
    mode = "fast mode" if args.fast_mode else "exact draws"
    print(f"lockstep run: {args.seconds:g} s simulated, {steps} steps of {DT_S * 1000:g} ms, 128 particles "
          f"({mode}), a resync every {RESYNC_EVERY_STEPS * DT_S:g} s")
    print(f"  wall time (best of {args.repeats}): {lockstep:.4f} s, {lockstep / steps * 1e6:.1f} us per step; "
          f"CPU time (best of {args.repeats}): {lockstep_cpu:.4f} s, {lockstep_cpu / steps * 1e6:.1f} us per step "
          f"(load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs)")
    print(f"  against real time:                {args.seconds / lockstep:8.0f}x faster in wall time, "
          f"{args.seconds / lockstep_cpu:.0f}x in CPU time (target >= 300x)")
    print(f"  against the old paced demo mode:  {paced / lockstep:8.0f}x faster "
          f"(paced at {OLD_DEMO_SPEEDUP:g}x real time: {paced_stretch:.3f} s wall for {args.paced_seconds:g} s "
          f"simulated, scaled by {args.seconds / args.paced_seconds:g} to {paced:.2f} s)")
    typical = sum(median for median, _ in split.values())
    print(f"per-step cost split (instrumented loop; a typical step takes {typical:.1f} us, the sum of the medians):")
    print(f"  {'part':<22} {'median':>9} {'mean':>9}  share of the typical step")
    for part, (median, mean) in split.items():
        print(f"  {part:<22} {median:6.2f} us {mean:6.2f} us  {100.0 * median / typical:5.1f} %")
    print(f"  the runner's own step: {lockstep / steps * 1e6:.1f} us wall (no timers in it), "
          f"{lockstep_cpu / steps * 1e6:.1f} us CPU; a typical step predicts {args.seconds / (typical * 1e-6 * steps):.0f}x "
          "real time")
    if args.seconds / lockstep < 300:
        print("  wall time below the 300x target" + (" (CPU time meets it: the machine is busy)"
                                                     if args.seconds / lockstep_cpu >= 300 else ""))


if __name__ == "__main__":
    main()
