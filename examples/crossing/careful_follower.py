"""An example robot program: follow a line, and wait while something stands in the way.

Written against ``kestrix.hal`` only, as it would run on the robot: two infrared line sensors
straddle the line (a sensor over the tape reads low), a distance sensor looks ahead. It runs
unchanged on the process-wide mock platform, on an arena robot's platform, or on the robot.
"""

from __future__ import annotations

from kestrix import hal, sim

LEFT_MOTOR, RIGHT_MOTOR = 0, 1
LEFT_LINE_SENSOR, RIGHT_LINE_SENSOR, FRONT_DISTANCE_SENSOR = 0, 1, 2
LINE_SENSOR_FORWARD_CM, LINE_SENSOR_STRAFE_CM = 8.0, 1.6
DISTANCE_SENSOR_FORWARD_CM, DISTANCE_SENSOR_RANGE_CM = 9.0, 40.0
ON_LINE_BELOW = 512
"""Line sensor readings below this are tape (0 over tape, 1023 beside it)."""
BLOCKED_FROM = 341
"""The distance sensor reads 341 at 25 cm and more when closer (up to 3 cm); 275 with nothing
in range and 188 from 45 cm on stay below."""
CLEAR_STEPS = 50
"""Steps (0.5 s) the way must stay clear before it drives on: what crosses may be longer than
the beam is wide."""


def robot_config() -> sim.RobotConfig:
    """The simulated robot: the default 18 cm square body with the two line sensors."""
    robot = sim.RobotConfig()
    mounts = []
    for name, port, strafe_cm in (("left", LEFT_LINE_SENSOR, LINE_SENSOR_STRAFE_CM),
                                  ("right", RIGHT_LINE_SENSOR, -LINE_SENSOR_STRAFE_CM)):
        mount = sim.SensorMount()
        mount.name, mount.analog_port = name, port
        mount.forward_cm, mount.strafe_cm = LINE_SENSOR_FORWARD_CM, strafe_cm
        mounts.append(mount)
    robot.line_sensors = mounts
    return robot


def attach_front_distance_sensor(arena: sim.Arena, robot: str) -> None:
    """The distance sensor looks straight ahead from the front face (range 40 cm)."""
    arena.attach_distance_sensor(robot, FRONT_DISTANCE_SENSOR, DISTANCE_SENSOR_FORWARD_CM, 0.0, 0.0,
                                 DISTANCE_SENSOR_RANGE_CM, "front")


class CarefulFollower:
    """Keeps the line between its two sensors; stands still while the distance sensor sees
    something within 25 cm ahead, and goes on once the way has been clear for 0.5 s.

    ``careful=False`` ignores the distance sensor: the same follower, blind.
    """

    def __init__(self, cruise_percent: int = 35, correction_percent: int = 15, *, careful: bool = True) -> None:
        self.left_motor, self.right_motor = hal.Motor(LEFT_MOTOR), hal.Motor(RIGHT_MOTOR)
        self.cruise, self.correction, self.careful = cruise_percent, correction_percent, careful
        self.clear_steps = CLEAR_STEPS
        self.waited_steps = 0
        """Control steps spent standing for something ahead."""

    def step(self) -> None:
        """One control step; call it every 10 ms."""
        if self.careful:
            blocked = hal.read_analog(FRONT_DISTANCE_SENSOR) >= BLOCKED_FROM
            self.clear_steps = 0 if blocked else self.clear_steps + 1
            if self.clear_steps < CLEAR_STEPS:
                self.waited_steps += 1
                self.drive(0, 0)
                return
        left_on = hal.read_analog(LEFT_LINE_SENSOR) < ON_LINE_BELOW
        right_on = hal.read_analog(RIGHT_LINE_SENSOR) < ON_LINE_BELOW
        steer = self.correction * (int(right_on) - int(left_on))
        self.drive(self.cruise + steer, self.cruise - steer)

    def drive(self, left_percent: int, right_percent: int) -> None:
        self.left_motor.set_speed(left_percent)
        self.right_motor.set_speed(right_percent)
