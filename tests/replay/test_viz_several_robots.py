"""python -m kestrix.viz draws a recording of several robots: a column per robot, or one robot by name."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from kestrix import hal, sim
from kestrix.replay import record
from kestrix.testing import ArenaRunner

TABLE = sim.WorldMap(300.0, 200.0, [sim.MapSegment(sim.MapSegment.LINE, 0.0, 50.0, 300.0, 50.0, 3.0)])
# Arena colours of the first two robots (matplotlib's blue and red, 0 to 255).
BLUE, RED = (31, 120, 181), (227, 26, 28)


def run_cli(*args: object) -> subprocess.CompletedProcess[str]:
    env = dict(os.environ, MPLBACKEND="Agg")
    return subprocess.run([sys.executable, "-m", "kestrix.viz", *map(str, args)], capture_output=True, text=True,
                          timeout=120, env=env)


class Ramp:
    def __init__(self, top: int) -> None:
        self.motor, self.top, self.steps = hal.Motor(0), top, 0

    def step(self) -> None:
        hal.read_analog(0)
        self.steps += 1
        self.motor.set_speed(self.steps % self.top)


@pytest.fixture(scope="module")
def arena_recording(tmp_path_factory: pytest.TempPathFactory) -> Path:
    arena = sim.Arena(TABLE)
    for name, y_cm in (("blue", 50.0), ("red", 120.0)):
        arena.add_robot(name, sim.RobotConfig(), sim.SimMotorMap(), sim.Pose2D(30.0, y_cm, 0.0))
        arena.attach_line_sensor(name, 0, 0.0, 0.0)
    path = tmp_path_factory.mktemp("viz") / "two.mcap"
    with record(path, robots=arena) as session:
        drivers = {}
        for name, top in (("blue", 60), ("red", 30)):
            with arena.platform(name).active():
                drivers[name] = Ramp(top)
        ArenaRunner(arena).run(drivers, 1.0, callbacks=[session.simulated_time()])
    return path


def pixels(path: Path) -> np.ndarray:
    with Image.open(path) as picture:
        return np.asarray(picture.convert("RGB")).astype(int)


def near(image: np.ndarray, colour: tuple[int, int, int]) -> np.ndarray:
    return np.abs(image - colour).sum(axis=2) < 40


def test_each_robot_gets_a_column_headed_by_its_name_in_its_colour(arena_recording: Path, tmp_path: Path) -> None:
    done = run_cli(arena_recording, "--png", tmp_path / "both.png")
    assert done.returncode == 0, done.stderr
    both = pixels(tmp_path / "both.png")
    one = run_cli(arena_recording, "--png", tmp_path / "blue.png", "--robot", "blue")
    assert one.returncode == 0, one.stderr
    alone = pixels(tmp_path / "blue.png")
    assert both.shape[1] > alone.shape[1] * 1.2  # two columns are wider than one
    # Red's heading is drawn in the right half only; blue's in the left half of the picture of both.
    half = both.shape[1] // 2
    assert near(both[:, half:], RED).sum() > 20 and near(both[:, :half], RED).sum() < near(both[:, half:], RED).sum()
    assert near(alone, RED).sum() < near(both, RED).sum()


def test_a_robot_not_in_the_file_is_refused_naming_those_it_holds(arena_recording: Path, tmp_path: Path) -> None:
    done = run_cli(arena_recording, "--png", tmp_path / "x.png", "--robot", "green")
    assert done.returncode == 1 and "Traceback" not in done.stderr
    assert done.stderr.strip() == (f"python -m kestrix.viz: error: {arena_recording}: no robot 'green' in this "
                                   f"recording; it holds 'blue', 'red'")
    assert not (tmp_path / "x.png").exists()
