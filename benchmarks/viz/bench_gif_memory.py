"""Peak memory of GIF rendering: a run 10x longer must not need more memory for its frames.

Each rendering runs in a fresh process (peak RSS is per process); the figure is the ratio and the
difference of the two peaks, measured in the same session. Run with the built package on the path:
    PYTHONPATH=build/dev/python python3 benchmarks/viz/bench_gif_memory.py [SHORT_SECONDS]
"""

from __future__ import annotations

import subprocess
import sys
import textwrap

RENDER = """
import resource, sys, tempfile, time
from pathlib import Path
import numpy as np
from kestrix.viz import Recording, render_gif

seconds = float(sys.argv[1])
steps = int(seconds * 100)
t = np.arange(1, steps + 1) * 0.01
pose = np.column_stack([100 + 60 * np.cos(t / 5), 75 + 50 * np.sin(t / 5), t / 5 + np.pi / 2])
recording = Recording(
    time_s=t, true_pose=pose, estimate=np.column_stack([pose[:, :2] / 100 + 0.01, pose[:, 2]]),
    motor_percent=np.zeros((steps, 4), np.int32), sensor_reading=np.zeros((steps, 0), np.int32),
    wall_contact=np.zeros(steps, bool), particle_step=np.zeros(0, np.int64), particle_offset=np.zeros(1, np.int64),
    particles=np.zeros((0, 4)), observation_time_s=np.zeros(0), observation_pose=np.zeros((0, 3)),
    observation_sigma=np.zeros((0, 3)), surface_offset=np.zeros(1, np.int64), surface=np.zeros((0, 5)),
    map_segments=np.array([[1, 0, 0, 200, 0, 2], [0, 20, 75, 180, 75, 1.8]], float), table_size_cm=np.array([200.0, 150.0]),
    footprint=np.array([18.0, 18.0, 9.0, 9.0]), sensor_port=np.zeros(0, np.int64), sensor_kind=np.zeros(0, np.int64),
    sensor_mount=np.zeros((0, 4)))
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
with tempfile.TemporaryDirectory() as folder:
    began = time.perf_counter()
    render_gif(recording, Path(folder) / "run.gif", fps=10.0, width_px=int(sys.argv[2]))
    took = time.perf_counter() - began
    size = (Path(folder) / "run.gif").stat().st_size
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(before, after, took, size)
"""


def peak(seconds: float, width_px: int = 720) -> tuple[int, int, float, int]:
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(RENDER), str(seconds), str(width_px)],
                          capture_output=True, text=True, timeout=3600, check=True)
    before, after, took, size = done.stdout.split()
    return int(before), int(after), float(took), int(size)


def main() -> int:
    short = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
    results = {seconds: peak(seconds) for seconds in (short, 10 * short)}
    for seconds, (before, after, took, size) in results.items():
        print(f"GIF of a {seconds:g} s run at 10 fps, 720 px: peak RSS {after / 1024:.0f} MiB "
              f"(before rendering {before / 1024:.0f} MiB), {took:.1f} s, {size / 1e6:.1f} MB")
    (b1, a1, *_), (b2, a2, *_) = results.values()
    print(f"10x longer run: peak RSS x{a2 / a1:.2f}, growth during rendering {(a1 - b1) / 1024:.0f} -> "
          f"{(a2 - b2) / 1024:.0f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
