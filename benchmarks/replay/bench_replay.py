"""Record and replay: what recording costs a 100 Hz control loop, how fast a 30 s match with
localization replays, and at which call rate the recorder's buffer starts to drop.

    PYTHONPATH=build/dev/python python3 benchmarks/replay/bench_replay.py

Every figure is a ratio against a reference measured in this run: the same lockstep match with
recording off, the recording's own duration, the call rate offered. The native cost per hal call
is in the Google Benchmark ``hal_tap_benchmark`` (build/dev/benchmarks/hal).
"""
from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

from kestrix import hal, scenes, sim
from kestrix.map import WorldMap
from kestrix.replay import ReplayPlatform, read_recording, record
from kestrix.testing import MockWorld
from kestrix.testing.plugin import reset_platform

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "replay"))
from match_scenario import START, line_follower_module, run_match, seeded_service  # noqa: E402

LOOP_PERIOD_S = 0.01  # a 100 Hz control loop


def match_times_s(seconds: float, path: Path | None, plot_channels: bool = True) -> tuple[float, float]:
    """CPU time of the process (all threads) and wall time of one lockstep match, recorded to `path` or not."""
    program = line_follower_module()
    reset_platform()
    cpu, wall = time.process_time(), time.perf_counter()
    if path is None:
        run_match(program, seconds)
    else:
        with record(path, plot_channels=plot_channels) as session:
            run_match(program, seconds, session.simulated_time())
    cpu, wall = time.process_time() - cpu, time.perf_counter() - wall
    reset_platform()
    return cpu, wall


def replay_times_s(path: Path) -> tuple[float, float, int]:
    """Wall time, CPU time and steps of one replay with localization."""
    program = line_follower_module()
    world = MockWorld(WorldMap.load(scenes.path("corridor")), program.robot_config(), sim.SimMotorMap(),
                      sim.Pose2D(*START))
    platform = ReplayPlatform(read_recording(path))
    wall, cpu = time.perf_counter(), time.process_time()
    with platform.active():
        service = seeded_service(world)
        report = platform.run(program.LineFollower(), localization=service)
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    report.assert_identical()
    return wall, cpu, report.steps


def dropped_share(calls_per_s: float, seconds: float, folder: Path, plot_channels: bool) -> float:
    """Share of analog reads dropped when offered at `calls_per_s` in bursts every millisecond."""
    per_burst = max(1, round(calls_per_s / 1000.0))
    read = hal.read_analog
    with record(folder / f"rate{calls_per_s:g}.mcap", plot_channels=plot_channels) as session:
        start = time.perf_counter()
        bursts = 0
        while time.perf_counter() - start < seconds:
            for _ in range(per_burst):
                read(0)
            bursts += 1
            pause = start + bursts / 1000.0 - time.perf_counter()
            if pause > 0:
                time.sleep(pause)
        offered = bursts * per_burst
        achieved = offered / (time.perf_counter() - start)
    print(f"  offered {calls_per_s:>10,.0f} calls/s (achieved {achieved:>10,.0f}): "
          f"dropped {session.dropped:>9,} of {offered:>10,} = {session.dropped / offered:6.1%}")
    return session.dropped / offered


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=30.0, help="simulated seconds of the match")
    arguments = parser.parse_args()
    print(f"load: {os.getloadavg()[0]:.2f} (1 min average) on {os.cpu_count()} cores")
    with tempfile.TemporaryDirectory() as folder_name:
        folder = Path(folder_name)
        path = folder / "match.mcap"
        match_times_s(2.0, None)  # warm up: imports, map loading
        plain_cpu, plain_wall = min(match_times_s(arguments.seconds, None) for _ in range(2))
        steps = round(arguments.seconds / LOOP_PERIOD_S)
        print(f"match of {arguments.seconds:g} s simulated ({steps} steps of 10 ms), lockstep without recording: "
              f"{plain_wall:.3f} s wall, {plain_cpu:.3f} s CPU")
        for plot_channels in (True, False):
            recorded_cpu, _ = min(match_times_s(arguments.seconds, path, plot_channels) for _ in range(2))
            recording = read_recording(path)
            per_step_us = (recorded_cpu - plain_cpu) / steps * 1e6
            print(f"  recording with plot channels {'on ' if plot_channels else 'off'}: {len(recording.events)} calls, "
                  f"{recording.dropped} dropped; CPU time on / off {recorded_cpu / plain_cpu:.3f}; "
                  f"{per_step_us:.1f} us per step = {per_step_us / (LOOP_PERIOD_S * 1e6):.2%} of a 10 ms loop period")
        replay_wall, replay_cpu, replay_steps = min(replay_times_s(path) for _ in range(3))
        print(f"  replay with localization: {replay_steps} steps in {replay_wall:.3f} s wall, {replay_cpu:.3f} s CPU = "
              f"{arguments.seconds / replay_wall:.0f}x real time by the wall clock, "
              f"{arguments.seconds / replay_cpu:.0f}x by CPU time; lockstep run without recording / replay: "
              f"{plain_wall / replay_wall:.2f} (wall), {plain_cpu / replay_cpu:.2f} (CPU)")
        for plot_channels in (True, False):
            print(f"drop onset, plot channels {'on' if plot_channels else 'off'} (ring of 131072 records drained "
                  f"every 0.1 s):")
            for rate in (1e5, 3e5, 1e6, 3e6):
                dropped_share(rate, 1.0, folder, plot_channels)


if __name__ == "__main__":
    main()
