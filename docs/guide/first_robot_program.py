"""First robot program: drive up to a wall and stop in front of it.

The user guide's tutorial (docs/guide/first-robot-program.md) shows this file piece by piece;
tests/docs/test_guide.py runs it and checks that every piece shown is in here.
"""

from __future__ import annotations

from kestrix import hal, scenes, sim
from kestrix.map import WorldMap

LEFT_MOTOR, RIGHT_MOTOR = 0, 1  # motor ports
DISTANCE_PORT = 2  # analog port of the distance sensor
CRUISE_PERCENT = 40  # motor command, -100..100 %
NEAR_READING = 400  # readings above 400 (and below 3 cm) mean "closer than about 21 cm"
TICK_S = 0.01  # simulated time per control step, seconds


class WallStopper:
    """The robot program. It uses kestrix.hal only, so it runs unchanged on the robot."""

    def __init__(self) -> None:
        self.left = hal.Motor(LEFT_MOTOR)
        self.right = hal.Motor(RIGHT_MOTOR)

    def step(self) -> bool:
        """One control step: drive on while the wall is far; True once stopped."""
        near = hal.read_analog(DISTANCE_PORT) > NEAR_READING
        speed = 0 if near else CRUISE_PERCENT
        self.left.set_speed(speed)
        self.right.set_speed(speed)
        return near


def put_robot_on_table() -> None:
    """A simulated robot on the empty 200 x 150 cm table, facing the wall at x = 200 cm."""
    table = WorldMap.load(scenes.path("empty_table"))
    robot = sim.RobotConfig()  # 18 x 18 cm, wheels 3 cm radius, 15 cm apart
    motors = sim.SimMotorMap()  # left wheel on motor port 0, right wheel on port 1
    start = sim.Pose2D(100.0, 75.0, 0.0)  # x, y in cm, heading in rad (0 = along +x)
    sim.mock.configure(robot, motors, table, start)
    # Distance sensor on the front edge: 9 cm ahead of the robot's centre, looking forward.
    sim.mock.attach_distance_sensor(DISTANCE_PORT, 9.0, 0.0)


def run(program: WallStopper, max_seconds: float = 5.0) -> float:
    """Alternates program steps and simulator ticks; returns the simulated seconds used."""
    time_s = 0.0
    while time_s < max_seconds:
        stopped = program.step()
        before = sim.mock.pose()
        sim.mock.tick(TICK_S)  # the simulator moves on by exactly TICK_S
        time_s += TICK_S
        if stopped and sim.mock.pose().x == before.x:  # told to stop and no longer rolling
            break
    return time_s


def main() -> None:
    put_robot_on_table()
    seconds = run(WallStopper())
    pose = sim.mock.pose()  # ground truth, centimetres
    x_m, _, _, _ = sim.mock.read_odometry()  # relative to the start pose, metres
    gap_cm = 200.0 - (pose.x + 9.0)
    print(f"stopped after {seconds:.2f} s: robot centre at x = {pose.x:.1f} cm, "
          f"sensor {gap_cm:.1f} cm from the wall; odometry says {x_m:.3f} m driven")
    sim.mock.detach()


if __name__ == "__main__":
    main()
