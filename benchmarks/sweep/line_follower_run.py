"""A sweep program: the example line follower driven down the corridor for a lockstep run.

``evaluate(scenario)`` is what ``kestrix.sweep`` calls once per scenario, in the run's own
process. It attaches the scenario's table (default: the packaged corridor) with the start pose,
adds a seeded offset to the start (the noise a real placement has), runs the example
``LineFollower`` in lockstep for ``param.seconds`` simulated seconds (default 30) and scores
the run.

    python -m kestrix.sweep benchmarks/sweep/line_follower_run.py:evaluate \\
        benchmarks/sweep/corridor_scenarios.csv --repeat 10 -o sweep_out/corridor.csv
"""

from __future__ import annotations

import random
import sys
from pathlib import Path

import numpy as np

from kestrix import scenes, sim
from kestrix.sweep import Scenario
from kestrix.testing import LockstepRunner, configure_mock_world

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples" / "line_follower"))
from line_follower import LineFollower, attach_front_distance_sensor, robot_config  # noqa: E402

END_X_CM = 280.5  # where the follower stops in front of the corridor's end wall


def evaluate(scenario: Scenario) -> dict[str, float]:
    """Scores one run: distance left to the stop point (cm), steps in wall contact, stopped."""
    noise = random.Random(scenario.seed)
    start = (scenario.start_x_cm + noise.gauss(0.0, 1.0), scenario.start_y_cm + noise.gauss(0.0, 1.0),
             scenario.start_theta_rad + noise.gauss(0.0, 0.03))
    configure_mock_world(scenario.scene or scenes.path("corridor"), robot_config(), start=start)
    attach_front_distance_sensor()
    robot = LineFollower(cruise_percent=int(scenario.params.get("cruise_percent", 50)),
                         correction_percent=int(scenario.params.get("correction_percent", 20)))
    run = LockstepRunner().run(robot, seconds=float(scenario.params.get("seconds", 30.0)))
    sim.mock.detach()
    final = run.true_pose[-1]
    return {
        "distance_left_cm": float(END_X_CM - final[0]),
        "off_line_cm": float(abs(final[1] - 50.0)),
        "wall_contact_steps": float(np.count_nonzero(run.wall_contact)),
        "stopped": float(robot.stopped),
    }
