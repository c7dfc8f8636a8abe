"""A sweep program: drive up to the wall ahead and stop, scored once per scenario.

``python -m kestrix.sweep examples/sweep/wall_stop.py:evaluate examples/sweep/scenarios.csv``
calls ``evaluate(scenario)`` once per row of ``scenarios.csv``, each in a process of its own.
The robot program is the user guide's wall stopper with two parameters: ``param.cruise_percent``
(motor command while driving, %) and ``param.near_reading`` (distance sensor reading at which
it stops). The table is the row's ``scene`` (default: the shipped empty table); the start pose
gets a small offset drawn from the row's seed, as a real placement would.
"""

from __future__ import annotations

import random

from kestrix import hal, scenes, sim
from kestrix.map import WorldMap
from kestrix.sweep import Scenario

LEFT_MOTOR, RIGHT_MOTOR = 0, 1
DISTANCE_PORT = 2
SENSOR_FORWARD_CM = 9.0  # the distance sensor sits on the front edge of the 18 cm body
TICK_S = 0.01  # simulated seconds per control step
MAX_SECONDS = 8.0


def put_robot_on_table(scenario: Scenario) -> WorldMap:
    """The scenario's table with the robot at its start pose plus a seeded placement offset."""
    table = WorldMap.load(scenario.scene or scenes.path("empty_table"))
    placement = random.Random(scenario.seed)
    start = sim.Pose2D(scenario.start_x_cm + placement.gauss(0.0, 1.0), scenario.start_y_cm + placement.gauss(0.0, 1.0),
                       scenario.start_theta_rad + placement.gauss(0.0, 0.02))
    sim.mock.configure(sim.RobotConfig(), sim.SimMotorMap(), table, start)
    sim.mock.attach_distance_sensor(DISTANCE_PORT, SENSOR_FORWARD_CM, 0.0)
    return table


def evaluate(scenario: Scenario) -> dict[str, float]:
    """Drives toward the table's far border (the +x wall) until the wall is near and the robot
    has stopped rolling, for at most 8 simulated seconds. Figures: stopped (1 or 0), seconds
    (simulated), gap_cm (from the sensor to that wall at the end) and wall_contact_steps."""
    table = put_robot_on_table(scenario)
    cruise = int(scenario.params.get("cruise_percent", 40))
    near_reading = int(scenario.params.get("near_reading", 400))
    left, right = hal.Motor(LEFT_MOTOR), hal.Motor(RIGHT_MOTOR)
    steps, contact_steps, stopped = 0, 0, False
    while steps * TICK_S < MAX_SECONDS and not stopped:
        near = hal.read_analog(DISTANCE_PORT) > near_reading
        left.set_speed(0 if near else cruise)
        right.set_speed(0 if near else cruise)
        before = sim.mock.pose()
        sim.mock.tick(TICK_S)
        steps += 1
        contact_steps += int(sim.mock.wall_contact())
        stopped = near and sim.mock.pose().x == before.x
    end = sim.mock.pose()
    sim.mock.detach()
    return {"stopped": float(stopped), "seconds": round(steps * TICK_S, 6),
            "gap_cm": table.table_width_cm - (end.x + SENSOR_FORWARD_CM), "wall_contact_steps": float(contact_steps)}
