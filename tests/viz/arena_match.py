"""A short match of three robots on an empty table, recorded with ``viz.ArenaRecorder``: a robot
program with its localization, a patrol and a chaser that runs into the patrol."""

from __future__ import annotations

from kestrix import hal, scenes, sim
from kestrix.testing import ArenaRunner, Chase, Patrol, add_arena_robot, arena_localization
from kestrix.viz import ArenaRecorder, ArenaRecording, SensorSpec

NAMES = ("wanderer", "patrol", "chaser")
FRONT = SensorSpec(2, 1, 9.0, 0.0, 0.0, 40.0, name="front")


class Wanderer:
    """Straight on, turning on the spot while its range sensor sees something close."""

    def __init__(self) -> None:
        self.left, self.right = hal.Motor(0), hal.Motor(1)

    def step(self) -> None:
        turn = hal.read_analog(2) >= 341
        self.left.set_speed(30)
        self.right.set_speed(-30 if turn else 30)


def match_arena() -> sim.Arena:
    arena = sim.Arena(sim.WorldMap.load(scenes.path("empty_table")))
    for name, start in zip(NAMES, ((30.0, 40.0, 0.0), (40.0, 75.0, 0.0), (100.0, 20.0, 1.5))):
        add_arena_robot(arena, name, start=start)
    arena.attach_distance_sensor("wanderer", FRONT.port, FRONT.forward_cm, FRONT.strafe_cm, FRONT.mount_angle_rad,
                                 FRONT.max_range_cm, FRONT.name)
    return arena


def record_match(seconds: float = 3.0, particles_every: int = 25) -> tuple[ArenaRecording, object]:
    """The match's recording and the runner's ``ArenaRun``."""
    arena = match_arena()
    service = arena_localization(arena, "wanderer")
    sensors = {"wanderer": [*ArenaRecorder.config_sensors(arena, "wanderer"), FRONT]}
    recorder = ArenaRecorder(arena, sensors=sensors, localization={"wanderer": service},
                             particles_every=particles_every, meta={"seed": "0", "table": "empty_table"})
    drivers = {"wanderer": Wanderer(), "patrol": Patrol((40, 75), (160, 75), speed_cm_s=50.0, wait_s=0.3),
               "chaser": Chase("patrol", speed_cm_s=60.0, stop_distance_cm=5.0)}
    run = ArenaRunner(arena).run(drivers, seconds, localization={"wanderer": service}, callbacks=[recorder])
    return recorder.recording(run), run
