"""An example robot program: follow a painted line and stop in front of the wall at its end.

Written against ``kestrix.hal`` only, as it would run on the robot: two infrared line sensors
straddle the line (a sensor over the tape reads low), a distance sensor looks ahead. In tests
the mock driver bundle serves these reads and writes from the simulator.
"""

from __future__ import annotations

from kestrix import hal, sim

LEFT_MOTOR, RIGHT_MOTOR = 0, 1
LEFT_LINE_SENSOR, RIGHT_LINE_SENSOR, FRONT_DISTANCE_SENSOR = 0, 1, 2
LINE_SENSOR_FORWARD_CM, LINE_SENSOR_STRAFE_CM = 8.0, 1.6
DISTANCE_SENSOR_FORWARD_CM = 9.0
ON_LINE_BELOW = 512
"""Line sensor readings below this are tape (0 over tape, 1023 beside it)."""
STOP_READING = 519
"""The distance sensor reads 519 at 15 cm and more when closer (up to 10 cm)."""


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


def attach_front_distance_sensor() -> None:
    """The distance sensor looks straight ahead from the front face (range 100 cm)."""
    sim.mock.attach_distance_sensor(FRONT_DISTANCE_SENSOR, DISTANCE_SENSOR_FORWARD_CM, 0.0, 0.0, 100.0, "front")


class LineFollower:
    """Keeps the line between its two sensors; stops for good once the wall ahead is close.

    A sensor that sees the tape means the robot has drifted to that side of its course: it
    turns back towards the tape by slowing the wheel on that side.
    """

    def __init__(self, cruise_percent: int = 50, correction_percent: int = 20) -> None:
        self.left_motor, self.right_motor = hal.Motor(LEFT_MOTOR), hal.Motor(RIGHT_MOTOR)
        self.cruise, self.correction = cruise_percent, correction_percent
        self.stopped = False

    def step(self) -> None:
        """One control step; call it every 10 ms."""
        if self.stopped or hal.read_analog(FRONT_DISTANCE_SENSOR) >= STOP_READING:
            self.stopped = True
            self.drive(0, 0)
            return
        left_on = hal.read_analog(LEFT_LINE_SENSOR) < ON_LINE_BELOW
        right_on = hal.read_analog(RIGHT_LINE_SENSOR) < ON_LINE_BELOW
        steer = self.correction * (int(right_on) - int(left_on))
        self.drive(self.cruise + steer, self.cruise - steer)

    def drive(self, left_percent: int, right_percent: int) -> None:
        self.left_motor.set_speed(left_percent)
        self.right_motor.set_speed(right_percent)
