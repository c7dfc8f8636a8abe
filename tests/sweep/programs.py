"""Robot programs for the sweep tests, loaded by the runs' processes from this file."""

import os
import random
import signal
import time

from kestrix import sim
from kestrix.sim import mock


def drive(scenario):
    """Drives the mock robot for 2 simulated seconds with a seeded motor noise; scores the run."""
    table = sim.WorldMap.load(scenario.scene) if scenario.scene else sim.WorldMap(240, 160, [])
    start = sim.Pose2D(scenario.start_x_cm, scenario.start_y_cm, scenario.start_theta_rad)
    mock.configure(sim.RobotConfig(), sim.SimMotorMap(), table, start)
    speed = int(scenario.params.get("speed", 50))
    for _ in range(200):
        mock.set_motor_command(0, speed + random.randint(-5, 5))
        mock.set_motor_command(1, speed + random.randint(-5, 5))
        mock.tick(0.01)
    end = mock.pose()
    return {"distance_cm": ((end.x - start.x) ** 2 + (end.y - start.y) ** 2) ** 0.5, "heading_rad": end.theta,
            "pid": os.getpid()}


def misbehave(scenario):
    """Fails as the scenario's parameter 'mode' asks, else drives."""
    mode = scenario.params.get("mode", "")
    if mode == "raise":
        raise ZeroDivisionError("gain of zero")
    if mode == "hang":
        time.sleep(3600)
    if mode == "die":
        os.kill(os.getpid(), signal.SIGKILL)
    if mode == "exit":
        os._exit(3)
    if mode == "text":
        return {"verdict": "good"}
    return drive(scenario)


def leave_marker(scenario):
    """Writes a file when it runs, so a test can tell that no run started."""
    with open(scenario.params["marker"], "w", encoding="utf-8") as marker:
        marker.write("ran")
    return {}


def drive_or_hang(scenario):
    """Drives, or with 'mode' = 'hang' writes its pid into the folder 'pids' and sleeps for an hour."""
    if scenario.params.get("mode") == "hang":
        pid = os.getpid()
        with open(os.path.join(scenario.params["pids"], str(pid)), "w", encoding="utf-8") as marker:
            marker.write(str(pid))
        time.sleep(3600)
    return drive(scenario)


def figure_named(scenario):
    """Returns one figure, named by the scenario's parameter 'figure'."""
    return {scenario.params["figure"]: 1.0}
