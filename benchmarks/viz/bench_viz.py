"""What seeing a run costs: recording overhead on a lockstep run, and GIF rendering time.

Run with the built package on the path, e.g.
    PYTHONPATH=build/dev/python python3 benchmarks/viz/bench_viz.py

The run: 30 s of simulated line following on scenes/line_course.ftmap with 10 ms steps, a robot
program on kestrix.hal (two line sensors, two motors), the localization service ticked in
lockstep (128 particles) and a noisy resync observation every second.

Figures, each against a reference measured in the same run:
- recording overhead: the run with a Recorder sampling every step (particles every 10th step,
  at most 64 of them) against the same run without it, interleaved repeats, min and median;
  writing the MCAP file afterwards is shown separately, as a share of the run's time, for both
  encodings side by side (JSON as before, and Protobuf through foxglove-sdk);
- GIF rendering of that run at 10 frames per second against the run's 30 s of simulated time
  (target: under 20 s, one core).
"""

from __future__ import annotations

import gc
import math
import random
import statistics
import sys
import tempfile
import time
from pathlib import Path

from kestrix import hal, localization, sim
from kestrix.foundation import Pose
from kestrix.map import WorldMap

SCENE = Path(__file__).resolve().parents[2] / "scenes" / "line_course.ftmap"
STEP_S, SECONDS, REPEATS = 0.01, 30.0, 21
LEFT, RIGHT = 0, 1
SENSOR_FORWARD_CM, SENSOR_STRAFE_CM = 8.0, 1.6


def robot_and_sensors():
    from kestrix.viz import LINE_SENSOR, SensorSpec

    return sim.RobotConfig(), [SensorSpec(LEFT, LINE_SENSOR, SENSOR_FORWARD_CM, SENSOR_STRAFE_CM, name="left"),
                               SensorSpec(RIGHT, LINE_SENSOR, SENSOR_FORWARD_CM, -SENSOR_STRAFE_CM, name="right")]


class Follower:
    """Keeps the tape between two sensors; keeps turning for a while once both lose it."""

    def __init__(self):
        self.left, self.right = hal.Motor(LEFT), hal.Motor(RIGHT)
        self.turning_left, self.searching = False, 0

    def step(self) -> None:
        on_left, on_right = hal.read_analog(LEFT) < 512, hal.read_analog(RIGHT) < 512
        if on_left != on_right:
            self.turning_left, self.searching = on_left, 40
        elif self.searching:
            self.searching -= 1
        if on_left != on_right or self.searching:
            inner, outer = -13, 40
            left, right = (inner, outer) if self.turning_left else (outer, inner)
        else:
            left, right = 40, 40
        self.left.set_speed(left)
        self.right.set_speed(right)


def one_run(table: WorldMap, with_recorder: bool, save_to: Path | None = None,
            encoding: str = "json") -> tuple[float, float, object]:
    """Seconds of the lockstep run, seconds of building and saving the recording, the recording."""
    from kestrix import testing
    from kestrix.viz import Recorder

    robot, sensors = robot_and_sensors()
    line = next(s for s in table.segments if s.kind == 0 and s.y1 == s.y2 and s.x2 > s.x1)
    start = sim.Pose2D(line.x1 + 2.0, line.y1, 0.0)
    world = testing.configure_mock_world(table, robot, start=start)
    for sensor in sensors:
        sensor.attach()
    service = testing.mock_localization(world)
    recorder = Recorder(table, robot, sensors, service) if with_recorder else None
    observe = recorder.observe if recorder else service.observe
    rng = random.Random(7)

    def resync(step: int, time_s: float) -> None:
        truth = sim.mock.pose()
        fix = Pose(truth.x / 100 + rng.gauss(0, 0.02), truth.y / 100 + rng.gauss(0, 0.02), 0.0, truth.theta)
        observe(localization.Observation(fix, (0.02, 0.02, math.inf)))

    callbacks = [testing.every(100, resync)] + ([recorder] if recorder else [])
    gc.collect()  # every run starts from the same heap: a collection owed to an earlier run is not billed here
    began = time.perf_counter()
    run = testing.LockstepRunner(STEP_S).run(Follower(), SECONDS, localization=service, callbacks=callbacks)
    loop_s = time.perf_counter() - began
    save_s, recording = 0.0, None
    if recorder:
        began = time.perf_counter()
        recording = recorder.recording(run)
        if save_to:
            from kestrix.viz import save

            save(recording, save_to, encoding=encoding)
        save_s = time.perf_counter() - began
    sim.mock.detach()
    return loop_s, save_s, recording


def main() -> int:
    from kestrix.viz import render_gif

    table = WorldMap.load(SCENE)
    plain, recorded = [], []
    saving: dict[str, list[float]] = {"json": [], "protobuf": []}
    recording = None
    with tempfile.TemporaryDirectory() as folder:
        for repeat in range(REPEATS):
            plain.append(one_run(table, False)[0])
            # Writing the file takes far longer than the run: a few repeats suffice for its figure.
            encoding = ("json", "protobuf")[repeat % 2]
            save_to = Path(folder) / f"run-{encoding}.mcap" if repeat % 3 == 0 else None
            loop_s, save_s, recording = one_run(table, True, save_to, encoding)
            recorded.append(loop_s)
            if save_to:
                saving[encoding].append(save_s)
        size_mb = {encoding: (Path(folder) / f"run-{encoding}.mcap").stat().st_size / 1e6 for encoding in saving}
        began = time.perf_counter()
        render_gif(recording, Path(folder) / "run.gif", fps=10.0)
        gif_s = time.perf_counter() - began
        gif_mb = (Path(folder) / "run.gif").stat().st_size / 1e6
    base_min, base_med = min(plain), statistics.median(plain)
    print(f"lockstep run of {SECONDS:.0f} s simulated ({int(SECONDS / STEP_S)} steps), {REPEATS} interleaved repeats")
    print(f"  without recorder: min {base_min * 1e3:7.1f} ms, median {base_med * 1e3:7.1f} ms "
          f"({SECONDS / base_med:.0f}x real time)")
    print(f"  with recorder:    min {min(recorded) * 1e3:7.1f} ms, median {statistics.median(recorded) * 1e3:7.1f} ms")
    print(f"  recording overhead: {min(recorded) / base_min - 1:+.1%} (min), "
          f"{statistics.median(recorded) / base_med - 1:+.1%} (median); target <= +10%")
    for encoding, times in saving.items():
        print(f"  writing the MCAP afterwards ({encoding}): median {statistics.median(times) * 1e3:.0f} ms "
              f"= {statistics.median(times) / base_med:.1f}x the run's time ({size_mb[encoding]:.1f} MB, {len(times)} saves)")
    print(f"GIF of the {recording.duration_s:.1f} s run at 10 fps ({int(recording.duration_s * 10) + 1} frames): "
          f"{gif_s:.1f} s = {gif_s / recording.duration_s:.2f}x the simulated time, "
          f"{gif_s / (recording.duration_s * 10 + 1) * 1e3:.0f} ms per frame ({gif_mb:.1f} MB); target < 20 s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
