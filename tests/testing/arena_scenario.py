"""A seeded arena run of three opponents that run into each other; prints the SHA-256 of its arrays
and the number of robot contacts.

Run as a script (``python arena_scenario.py <seed>``) so that each run has a process of its own.
The seed moves the start poses by up to a centimetre.
"""
import hashlib
import random
import sys

from kestrix import scenes, sim
from kestrix.testing import ArenaRunner, Chase, Patrol, Route, StopAndGo, Waypoint, add_arena_robot


def run_digest(seed: int) -> tuple[str, int]:
    rng = random.Random(seed)
    arena = sim.Arena(sim.WorldMap.load(scenes.path("empty_table")))
    for name, x_cm, y_cm, theta_rad in (("patrol", 40.0, 75.0, 0.0), ("chaser", 100.0, 20.0, 1.5),
                                        ("pauser", 170.0, 120.0, 3.0)):
        add_arena_robot(arena, name, start=(x_cm + rng.uniform(-1, 1), y_cm + rng.uniform(-1, 1), theta_rad))
    drivers = {"patrol": Patrol((40, 75), (160, 75), speed_cm_s=50.0, wait_s=0.3),
               "chaser": Chase("patrol", speed_cm_s=60.0, stop_distance_cm=5.0),
               "pauser": StopAndGo(Route([Waypoint(100, 75, 40.0), Waypoint(170, 120, 40.0)], loop=True),
                                   go_s=1.0, stop_s=0.4)}
    run = ArenaRunner(arena).run(drivers, seconds=8.0)
    digest = hashlib.sha256()
    for name, values in sorted(run.arrays().items()):
        digest.update(f"{name}:{values.dtype}:{values.shape}".encode())
        digest.update(values.tobytes())
    return digest.hexdigest(), len(run.contact_events())


if __name__ == "__main__":
    print(*run_digest(int(sys.argv[1])))
