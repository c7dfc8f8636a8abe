"""What watching a run live costs: the live server on the demo-like run of bench_viz.py.

Run with the built package on the path:
    PYTHONPATH=build/dev/python python3 benchmarks/viz/bench_live.py

Figures, each against a reference measured in the same run:
- real time with a viewer: 10 s of the run paced to real time, a viewer (a WebSocket client in a
  process of its own) subscribed to every channel; the run's process CPU time beyond that of the
  same run paced by sleeping alone, as a share of one core (target: <= 5 %);
- full speed without a viewer: the lockstep run with the live server as a callback (speedup
  infinite) against the same run without it, interleaved repeats (target: <= +10 %).
"""

from __future__ import annotations

import math
import statistics
import subprocess
import sys
import textwrap
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import bench_viz  # noqa: E402  (the run: line following with localization)
from kestrix import sim, testing  # noqa: E402
from kestrix.map import WorldMap  # noqa: E402

REPEATS = 9
VIEWER = """
import asyncio, json, sys
from websockets.asyncio.client import connect

async def watch(address):
    async with connect(address, subprotocols=["foxglove.sdk.v1"], max_size=None) as socket:
        subscribed = 0
        async for frame in socket:
            if isinstance(frame, str) and json.loads(frame)["op"] == "advertise":
                channels = json.loads(frame)["channels"]
                await socket.send(json.dumps({"op": "subscribe", "subscriptions": [
                    {"id": subscribed + k + 1, "channelId": c["id"]} for k, c in enumerate(channels)]}))
                subscribed += len(channels)

try:
    asyncio.run(watch(sys.argv[1]))
except Exception:
    pass
"""


class Paced:
    """Sleeps to real time (speedup 1) without streaming: the reference of the real-time figure."""

    def __init__(self):
        self.start = None

    def __call__(self, step, time_s):
        if self.start is None:
            self.start = time.monotonic() - time_s
        ahead = self.start + time_s - time.monotonic()
        if ahead > 0:
            time.sleep(ahead)


def run(table: WorldMap, seconds: float, extra=None) -> tuple[float, float]:
    """Wall and CPU seconds of the run with ``extra(world, service)`` as its last callback."""
    robot, sensors = bench_viz.robot_and_sensors()
    line = next(s for s in table.segments if s.kind == 0 and s.y1 == s.y2 and s.x2 > s.x1)
    world = testing.configure_mock_world(table, robot, start=sim.Pose2D(line.x1 + 2.0, line.y1, 0.0))
    for sensor in sensors:
        sensor.attach()
    service = testing.mock_localization(world)
    callbacks = [extra(robot, sensors, service)] if extra else []
    wall, cpu = time.perf_counter(), time.process_time()
    testing.LockstepRunner(bench_viz.STEP_S).run(bench_viz.Follower(), seconds, localization=service, callbacks=callbacks)
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    for callback in callbacks:
        getattr(callback, "close", lambda: None)()
    sim.mock.detach()
    return wall, cpu


def live(table: WorldMap, speedup: float, viewer: bool):
    from kestrix.viz import LiveServer

    def make(robot, sensors, service):
        server = LiveServer(table, robot, sensors, service, port=0, speedup=speedup)
        if viewer:
            make.viewer = subprocess.Popen([sys.executable, "-c", textwrap.dedent(VIEWER), server.address])
            deadline = time.monotonic() + 30
            while not server.viewers and time.monotonic() < deadline:
                time.sleep(0.01)
        make.server = server
        return server

    return make


def main() -> int:
    table = WorldMap.load(bench_viz.SCENE)
    paced_wall, paced_cpu = run(table, 10.0, lambda *_: Paced())
    make = live(table, 1.0, viewer=True)
    live_wall, live_cpu = run(table, 10.0, make)
    make.viewer.terminate()
    make.viewer.wait(timeout=30)
    server = make.server
    print(f"real time, 10 s simulated, viewer subscribed to every channel: run {live_wall:.2f} s wall, "
          f"{live_cpu:.2f} s CPU; paced without streaming {paced_wall:.2f} s wall, {paced_cpu:.2f} s CPU")
    print(f"  streaming costs {(live_cpu - paced_cpu) / live_wall:.1%} of one core (target <= 5 %); "
          f"{server.streamed} steps streamed, {server.dropped} dropped, {server.skipped} skipped by the rate limit")
    plain, streaming = [], []
    for _ in range(REPEATS):
        plain.append(run(table, bench_viz.SECONDS)[0])
        streaming.append(run(table, bench_viz.SECONDS, live(table, math.inf, viewer=False))[0])
    print(f"full speed, {bench_viz.SECONDS:.0f} s simulated, no viewer, {REPEATS} interleaved repeats: without server "
          f"min {min(plain) * 1e3:.0f} ms, median {statistics.median(plain) * 1e3:.0f} ms; with server min "
          f"{min(streaming) * 1e3:.0f} ms, median {statistics.median(streaming) * 1e3:.0f} ms")
    print(f"  overhead {min(streaming) / min(plain) - 1:+.1%} (min), "
          f"{statistics.median(streaming) / statistics.median(plain) - 1:+.1%} (median); target <= +10 %")
    return 0


if __name__ == "__main__":
    sys.exit(main())
