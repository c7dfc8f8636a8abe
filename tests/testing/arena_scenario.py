"""A seeded arena run: a robot program with its localization and noisy position fixes among three
opponents that run into each other. Prints the SHA-256 of the run's arrays, the number of robot
contacts and the program's largest localization error (cm).

Run as a script (``python arena_scenario.py <seed>``) so that each run has a process of its own.
The seed moves the start poses by up to a centimetre and draws the fixes' noise.
"""
import hashlib
import random
import sys

from kestrix import hal, localization, scenes, sim
from kestrix.foundation import Pose
from kestrix.testing import (ArenaRunner, Chase, Patrol, Route, StopAndGo, Waypoint, add_arena_robot,
                             arena_localization, every)

BLOCKED_FROM = 341  # the range sensor's reading at 25 cm


class Wanderer:
    """A robot program: straight on, turning on the spot while its range sensor sees something close."""

    def __init__(self) -> None:
        self.left, self.right = hal.Motor(0), hal.Motor(1)

    def step(self) -> None:
        turn = hal.read_analog(2) >= BLOCKED_FROM
        self.left.set_speed(30)
        self.right.set_speed(-30 if turn else 30)


def run_digest(seed: int) -> tuple[str, int, float]:
    rng = random.Random(seed)
    arena = sim.Arena(sim.WorldMap.load(scenes.path("empty_table")))
    for name, x_cm, y_cm, theta_rad in (("wanderer", 30.0, 40.0, 0.0), ("patrol", 40.0, 75.0, 0.0),
                                        ("chaser", 100.0, 20.0, 1.5), ("pauser", 170.0, 120.0, 3.0)):
        theta_rad += 0.0 if name == "wanderer" else rng.uniform(-0.01, 0.01)
        add_arena_robot(arena, name, start=(x_cm + rng.uniform(-1, 1), y_cm + rng.uniform(-1, 1), theta_rad))
    arena.attach_distance_sensor("wanderer", 2, 9.0, 0.0, 0.0, 40.0, "front")
    service = arena_localization(arena, "wanderer")

    def fix(step, time_s):
        truth = arena.pose("wanderer")
        x_m, y_m = truth.x / 100 + rng.gauss(0, 0.01), truth.y / 100 + rng.gauss(0, 0.01)
        service.observe(localization.Observation(Pose(x_m, y_m, 0.0, truth.theta), (0.01, 0.01, 0.05)))
        return {"fix_x_m": x_m, "fix_y_m": y_m}

    drivers = {"wanderer": Wanderer(),
               "patrol": Patrol((40, 75), (160, 75), speed_cm_s=50.0, wait_s=0.3),
               "chaser": Chase("patrol", speed_cm_s=60.0, stop_distance_cm=5.0),
               "pauser": StopAndGo(Route([Waypoint(100, 75, 40.0), Waypoint(170, 120, 40.0)], loop=True),
                                   go_s=1.0, stop_s=0.4)}
    run = ArenaRunner(arena).run(drivers, seconds=8.0, localization={"wanderer": service},
                                 callbacks=[every(50, fix)])
    digest = hashlib.sha256()
    for name, values in sorted(run.arrays().items()):
        digest.update(f"{name}:{values.dtype}:{values.shape}".encode())
        digest.update(values.tobytes())
    return digest.hexdigest(), len(run.contact_events()), float(run.robot("wanderer").position_error_cm().max())


if __name__ == "__main__":
    print(*run_digest(int(sys.argv[1])))
