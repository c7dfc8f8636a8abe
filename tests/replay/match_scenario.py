"""A match to record: the example line follower down the corridor, with localization and a
camera fix every half second, on the simulated platform standing in for the robot.

Imported by the tests; run as a script (``python match_scenario.py <seconds>``) it records
through ``KESTRIX_RECORD`` a lockstep match of that many simulated seconds, or with 0 drives the
robot as on the robot, at 100 Hz by the wall clock, until killed.
"""

from __future__ import annotations

import importlib.util
import random
import sys
from pathlib import Path
from types import ModuleType
from typing import Any

from kestrix import localization, scenes, sim
from kestrix.foundation import Pose
from kestrix.testing import LockstepRunner, MockWorld, configure_mock_world, every, mock_localization

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "line_follower" / "line_follower.py"
START = (20.0, 50.0, 0.1)
FIX_EVERY_STEPS = 50
SEED = 7


def line_follower_module() -> ModuleType:
    """A fresh copy of the example program's module, so a test may change its constants."""
    module_spec = importlib.util.spec_from_file_location("replayed_line_follower", EXAMPLE)
    assert module_spec is not None and module_spec.loader is not None
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def corridor_world(program: ModuleType) -> MockWorld:
    world = configure_mock_world(scenes.path("corridor"), program.robot_config(), start=START)
    program.attach_front_distance_sensor()
    return world


def seeded_service(world: MockWorld) -> Any:
    config = localization.LocalizationConfig()
    config.rng_seed = SEED
    return mock_localization(world, config)


def camera_fixes(service: Any, seed: int = SEED) -> Any:
    noise = random.Random(seed)

    def fix(step: int, time_s: float) -> None:
        truth = sim.mock.pose()
        x_m, y_m = truth.x / 100 + noise.gauss(0, 0.01), truth.y / 100 + noise.gauss(0, 0.01)
        service.observe(localization.Observation(Pose(x_m, y_m, 0.0, truth.theta), (0.01, 0.01, float("inf"))))

    return every(FIX_EVERY_STEPS, fix)


def run_match(program: ModuleType, seconds: float, clock: Any = None) -> Any:
    """Sets the robot up and drives the match; returns the lockstep run. ``clock`` is a callback
    run first after each step (a recording's simulated_time())."""
    world = corridor_world(program)
    service = seeded_service(world)
    robot = program.LineFollower()
    callbacks = ([clock] if clock is not None else []) + [camera_fixes(service)]
    return LockstepRunner().run(robot, seconds, localization=service, callbacks=callbacks)


if __name__ == "__main__":
    module = line_follower_module()
    seconds = float(sys.argv[1])
    if seconds > 0:
        run_match(module, seconds)
        sys.exit(0)
    import time

    from kestrix import hal

    world = corridor_world(module)
    service, robot = seeded_service(world), module.LineFollower()
    print("recording", flush=True)
    next_step, step = time.monotonic(), 0
    while True:  # a 100 Hz control loop, until killed; each step done is printed
        robot.step()
        sim.mock.tick(0.01)
        service.tick()
        step += 1
        print(step, flush=True)
        next_step += 0.01
        time.sleep(max(0.0, next_step - time.monotonic()))
