"""A localization service whose worker thread is served by a replay, run as a script so that a
hang or a crash cannot take pytest down: ``python worker_scenario.py FOLDER`` prints one JSON line.

The match: a simulated robot driving a curve with the service ticked in lockstep (no worker), and
only the service's calls recorded. The replay: the same service built inside the replay's
``active()`` block with ``autostart=True``, so that its worker thread makes every call. A gate in
the odometry holds the worker after the recorded number of ticks, so the estimate is read at
exactly the point the match ended, whatever the scheduling.
"""

from __future__ import annotations

import json
import sys
import threading
from pathlib import Path

from kestrix import hal, localization, sim, wheelsync
from kestrix.odometry import IOdometry
from kestrix.replay import ReplayPlatform, record
from kestrix.testing.world import drivetrain_kinematics

TABLE = sim.WorldMap(300.0, 200.0, [sim.MapSegment(sim.MapSegment.WALL, 290.0, 0.0, 290.0, 200.0, 2.0)])
START = (40.0, 60.0, 0.2)
TICKS = 150
DT_S = 0.01
SEED = 5
GATE_TIMEOUT_S = 60.0


class GatedOdometry(IOdometry):
    """Passes ``limit`` reads through to ``inner``, then holds the reader until released (and gives
    the last pose again): the estimate after exactly ``limit`` ticks stays put while it is read."""

    def __init__(self, inner: IOdometry, limit: int | None) -> None:
        super().__init__()
        self.inner, self.limit = inner, limit
        self.reads = 0
        self.last = None
        self.reader_threads: set[int] = set()
        self.reached, self.release = threading.Event(), threading.Event()

    def get_pose(self):  # noqa: ANN201 - a Pose, as IOdometry.get_pose
        if self.reads == self.limit:
            self.reached.set()
            self.release.wait()
            return self.last
        self.reader_threads.add(threading.get_ident())
        self.reads += 1
        self.last = self.inner.get_pose()
        return self.last


def service_on_current_platform(limit: int | None, autostart: bool) -> tuple[localization.Localization, GatedOdometry]:
    """The robot's localization, built as on the robot: its IMU and odometry bridge take the current platform."""
    robot, motors = sim.RobotConfig(), sim.SimMotorMap()
    odometry = GatedOdometry(wheelsync.Stm32Odometry(hal.MockIMU(), drivetrain_kinematics(robot, motors),
                                                     hal.MockOdometryBridge()), limit)
    config = localization.LocalizationConfig()
    config.rng_seed = SEED
    config.tick_period_ms = 1
    return localization.Localization(odometry, config, autostart=autostart), odometry


def pose_bits(pose) -> list[str]:
    return [float(value).hex() for value in (pose.x, pose.y, pose.heading)]


def record_match(path: Path) -> list[str]:
    platform = sim.Platform("robot")
    platform.configure(sim.RobotConfig(), sim.SimMotorMap(), TABLE, sim.Pose2D(*START))
    platform.set_motor_command(0, 45)  # on the platform directly: the recording holds only the service's calls
    platform.set_motor_command(1, 30)
    with record(path, plot_channels=False):
        with platform.active():
            service, _ = service_on_current_platform(None, autostart=False)
        for _ in range(TICKS):
            platform.tick(DT_S)
            service.tick()
        return pose_bits(service.get_pose())


def replay_with_worker(path: Path) -> dict[str, object]:
    replay = ReplayPlatform(path)
    main_thread = threading.get_ident()
    with replay.active():
        service, gate = service_on_current_platform(TICKS, autostart=True)
        reached = gate.reached.wait(GATE_TIMEOUT_S)
        estimate = pose_bits(service.get_pose())
        served, divergence = replay.cursor, replay.divergence()
        gate.release.set()
        service.stop()
    return {"reached": reached, "estimate": estimate, "served": served, "recorded": len(replay.recording.events),
            "divergence": None if divergence is None else str(divergence),
            "read_on_main_thread": main_thread in gate.reader_threads, "reader_threads": len(gate.reader_threads)}


if __name__ == "__main__":
    folder = Path(sys.argv[1])
    match = folder / "worker_match.mcap"
    result = {"recorded_estimate": record_match(match), **replay_with_worker(match)}
    print(json.dumps(result), flush=True)
