"""A short run stepped by hand on the mock platform, recorded once per test module."""

from __future__ import annotations

import math
import sys
from pathlib import Path
from types import SimpleNamespace

import matplotlib
import pytest

matplotlib.use("Agg")

# The folder's own helpers (mcap_reading) sit beside these tests; the repository runs pytest with
# --import-mode=importlib, which keeps test folders off sys.path.
sys.path.insert(0, str(Path(__file__).resolve().parent))

from kestrix import localization, sim  # noqa: E402
from kestrix.foundation import Pose  # noqa: E402
from kestrix.map import SensorOffset  # noqa: E402
from kestrix.viz import DISTANCE_SENSOR, LINE_SENSOR, Recorder, SensorSpec  # noqa: E402

DT_S = 0.02
STEPS = 150
SENSORS = [
    SensorSpec(0, LINE_SENSOR, 8.0, 1.6, name="left"),
    SensorSpec(1, LINE_SENSOR, 8.0, -1.6, name="right"),
    SensorSpec(2, DISTANCE_SENSOR, 9.0, 0.0, mount_angle_rad=0.2, max_range_cm=150.0, name="front"),
]


def table() -> sim.WorldMap:
    return sim.WorldMap(200.0, 100.0, [
        sim.MapSegment(sim.MapSegment.LINE, 10.0, 30.0, 190.0, 30.0, 1.8),
        sim.MapSegment(sim.MapSegment.WALL, 150.0, 0.0, 150.0, 60.0, 4.0),
        sim.MapSegment(sim.MapSegment.WALL, 60.0, 80.0, 120.0, 80.0, 0.0),
    ])


@pytest.fixture
def platform():
    """The mock platform with a robot on the table; detached afterwards."""
    sim.mock.detach()
    sim.mock.enable_auto_tick(False)
    sim.mock.configure(sim.RobotConfig(), sim.SimMotorMap(), table(), sim.Pose2D(20.0, 28.4, 0.0))
    for sensor in SENSORS:
        sensor.attach()
    for port in range(4):  # the device table outlives worlds: clear what earlier tests wrote
        sim.mock.set_motor_command(port, 0)
    yield sim.mock
    sim.mock.detach()


def observation_at(time_s: float) -> localization.Observation:
    truth = sim.mock.pose()
    fix = localization.Observation(Pose(truth.x / 100.0 + 0.004, truth.y / 100.0 - 0.003, 0.0, truth.theta),
                                   (0.01, 0.01, math.inf))
    fix.surface_measurements = [
        localization.SurfaceMeasurement(localization.SurfaceKind.LINE, SensorOffset(8.0, 1.6), True, 1.0),
        localization.SurfaceMeasurement(localization.SurfaceKind.LINE, SensorOffset(8.0, -1.6), False, 1.5),
    ]
    return fix


def drive(recorder: Recorder, steps: int = STEPS) -> None:
    """Straight ahead, then a left curve; an observation every 25 steps."""
    for step in range(1, steps + 1):
        left, right = (60, 60) if step < steps // 2 else (25, 70)
        sim.mock.set_motor_command(0, left)
        sim.mock.set_motor_command(1, right)
        sim.mock.tick(DT_S)
        if step % 25 == 0:
            recorder.observe(observation_at(step * DT_S), step * DT_S)
        recorder.sample(step * DT_S)


@pytest.fixture
def service():
    """A localization service without odometry: deterministic, moved by observations only."""
    config = localization.LocalizationConfig(particle_count=128, rng_seed=11)
    service = localization.Localization(None, config, table_map=table())
    yield service
    service.stop()


@pytest.fixture
def recorded(platform, service):
    recorder = Recorder(table(), sim.RobotConfig(), SENSORS, service, particles_every=10, max_particles=32)
    drive(recorder)
    return recorder.recording()


@pytest.fixture
def run():
    """The helpers of this folder's hand-stepped run."""
    return SimpleNamespace(DT_S=DT_S, STEPS=STEPS, SENSORS=SENSORS, drive=drive, table=table, observation_at=observation_at)


def synthetic_recording(seconds: float, dt_s: float = 0.01):
    """A recording made up without the simulator: the robot circling a 200 x 150 cm table (no sensors)."""
    import numpy as np

    from kestrix.viz import Recording

    steps = int(round(seconds / dt_s))
    t = np.arange(1, steps + 1) * dt_s
    pose = np.column_stack([100 + 60 * np.cos(t / 5), 75 + 50 * np.sin(t / 5), t / 5 + np.pi / 2])
    return Recording(
        time_s=t, true_pose=pose, estimate=np.column_stack([pose[:, :2] / 100 + 0.01, pose[:, 2]]),
        motor_percent=np.zeros((steps, 4), np.int32), sensor_reading=np.zeros((steps, 0), np.int32),
        wall_contact=np.zeros(steps, bool), particle_step=np.zeros(0, np.int64), particle_offset=np.zeros(1, np.int64),
        particles=np.zeros((0, 4)), observation_time_s=np.zeros(0), observation_pose=np.zeros((0, 3)),
        observation_sigma=np.zeros((0, 3)), surface_offset=np.zeros(1, np.int64), surface=np.zeros((0, 5)),
        map_segments=np.array([[1, 0, 0, 200, 0, 2], [0, 20, 75, 180, 75, 1.8]], float),
        table_size_cm=np.array([200.0, 150.0]), footprint=np.array([18.0, 18.0, 9.0, 9.0]),
        sensor_port=np.zeros(0, np.int64), sensor_kind=np.zeros(0, np.int64), sensor_mount=np.zeros((0, 4)))


@pytest.fixture
def circling():
    """Makes up a recording of the robot circling the table for the given seconds (no simulator needed)."""
    return synthetic_recording
