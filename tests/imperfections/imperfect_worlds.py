"""Small worlds for the imperfection tests: an empty table, a straight tape, a wall ahead."""

from __future__ import annotations

from kestrix import sim
from kestrix.map import MapSegment, WorldMap

TAPE_Y_CM = 50.0
WALL_X_CM = 250.0


def table() -> WorldMap:
    """300 x 100 cm with a 2 cm tape along y = 50 and a wall across at x = 250."""
    return WorldMap(table_width_cm=300.0, table_height_cm=100.0,
                    segments=[MapSegment(MapSegment.LINE, 0.0, TAPE_Y_CM, 300.0, TAPE_Y_CM, 2.0),
                              MapSegment(MapSegment.WALL, WALL_X_CM, 0.0, WALL_X_CM, 100.0, 0.0)])


def make_world(imperfections: sim.Imperfections | None = None, seed: int = 0, robot_index: int = 0,
               start: tuple[float, float, float] = (40.0, TAPE_Y_CM, 0.0)) -> sim.SimWorld:
    """A default robot on the table with a line sensor over the tape (port 0) and a distance sensor
    looking at the wall (port 1), with the record applied when given."""
    world = sim.SimWorld()
    world.configure(sim.RobotConfig(), sim.SimMotorMap())
    world.set_map(table())
    world.set_pose(sim.Pose2D(*start))
    world.attach_line_sensor(0, 5.0, 0.0)
    world.attach_distance_sensor(1, 9.0, 0.0, 0.0, 250.0)
    if imperfections is not None:
        world.set_imperfections(imperfections, seed, robot_index)
    return world
