import subprocess
import sys
import threading
import time

import pytest

from kestrix import hal, sim
from kestrix.sim import mock

from .conftest import wall


def configure(start=(50, 30, 0.0), table=None):
    mock.configure(sim.RobotConfig(), sim.SimMotorMap(), table or sim.WorldMap(), sim.Pose2D(*start))


def drive(left, right, ticks, dt=0.1):
    mock.set_motor_command(0, left)
    mock.set_motor_command(1, right)
    for _ in range(ticks):
        mock.tick(dt)


def test_fresh_process_reads_zero_before_configure():
    code = (
        "from kestrix import hal, sim\n"
        "assert sim.mock.read_odometry() == (0.0, 0.0, 0.0, 0.0)\n"
        "assert not sim.mock.has_sim()\n"
        "assert hal.read_analog(0) == 512 and sim.mock.read_analog(6) == 0\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True, timeout=60)


def test_without_a_world(platform):
    assert not mock.has_sim()
    mock.tick(0.1)
    mock.attach_line_sensor(0, 0, 0)
    mock.attach_distance_sensor(1, 0, 0)
    assert mock.read_odometry() == (0.0, 0.0, 0.0, 0.0)
    assert (mock.pose().x, mock.pose().y, mock.pose().theta) == (0.0, 0.0, 0.0)
    assert mock.yaw_rate() == 0.0
    assert [mock.read_analog(p) for p in (0, 5, 6, 255)] == [512, 512, 0, 0]


def test_odometry_follows_the_start_pose(platform):
    configure((50, 30, 0.0))
    assert mock.read_odometry() == (0.0, 0.0, 0.0, 0.0)
    drive(100, 100, 1)
    x_m, y_m, heading, yaw = mock.read_odometry()
    assert x_m == pytest.approx((mock.pose().x - 50) * 0.01)
    assert (y_m, heading, yaw) == (0.0, 0.0, 0.0)


def test_odometry_frame_with_origin_heading_pi_over_2(platform):
    configure((50, 30, 1.5707964))
    drive(100, 100, 1)
    assert mock.pose().y - 30 == pytest.approx(5.689, abs=1e-3)
    x_m, y_m, heading, _ = mock.read_odometry()
    assert x_m == pytest.approx(0.05689, abs=1e-5)
    assert y_m == pytest.approx(0.0, abs=1e-6)
    assert heading == pytest.approx(0.0, abs=1e-6)


def test_reset_origin(platform):
    configure((50, 30, 0.3))
    drive(40, 100, 5)
    assert mock.read_odometry()[0] != 0.0
    mock.reset_origin()
    assert mock.read_odometry()[:3] == (0.0, 0.0, 0.0)


def test_motor_command_path(platform):
    configure()
    mock.set_motor_command(4, 50)
    mock.tick(0.1)
    assert mock.pose().x == 50.0
    mock.set_motor_command(0, -30)
    mock.tick(0.1)
    assert mock.yaw_rate() == pytest.approx(7.585 * 0.15, abs=1e-3)
    with pytest.raises(TypeError):
        mock.set_motor_command(256, 10)


def test_sensors_on_the_platform(platform):
    configure((10, 50, 0.0), sim.WorldMap(0, 0, [wall(40, 0, 40, 100)]))
    mock.attach_distance_sensor(2, 0, 0, name="front")
    mock.attach_line_sensor(6, 0, 0)
    assert mock.read_analog(2) == 279
    assert mock.read_analog(6) == 0
    assert mock.read_analog(3) == 512


def test_second_configure_replaces_the_world(platform):
    configure((10, 50, 0.0))
    mock.attach_line_sensor(2, 0, 0)
    drive(100, 100, 2)
    configure((70, 20, 1.0))
    assert mock.read_analog(2) == 512
    assert (mock.pose().x, mock.pose().y) == (70.0, 20.0)


def test_all_analog_ports_at_once(platform):
    assert mock.read_analogs() == (512,) * 6
    configure((10, 50, 0.0), sim.WorldMap(0, 0, [wall(40, 0, 40, 100)]))
    mock.attach_distance_sensor(2, 0, 0, name="front")
    mock.attach_line_sensor(4, 0, 0)
    assert mock.read_analogs() == tuple(mock.read_analog(port) for port in range(6)) == (512, 512, 279, 512, 1023, 512)


def test_io_tape_samples_every_tick_after_it_until_stopped(platform):
    configure((10, 50, 0.0), sim.WorldMap(0, 0, [wall(40, 0, 40, 100)]))
    mock.attach_distance_sensor(2, 0, 0)
    mock.tick(0.1)  # before the tape: not on it
    tape = mock.IoTape()
    assert len(tape) == 0 and tape.motor_percent.shape == (0, 4) and tape.analog.shape == (0, 6)
    expected_motors, expected_analog = [], []
    for left, right in ((60, 60), (-20, 40), (0, 0)):
        mock.set_motor_command(0, left)
        mock.set_motor_command(1, right)
        mock.tick(0.1)
        expected_motors.append(mock.motor_commands())
        expected_analog.append(mock.read_analogs())
    tape.stop()
    mock.tick(0.1)
    assert len(tape) == 3
    assert tape.motor_percent.dtype == tape.analog.dtype == "int32"
    assert tape.motor_percent.tolist() == [list(row) for row in expected_motors]
    assert tape.analog.tolist() == [list(row) for row in expected_analog]
    assert expected_analog[0][2] != expected_analog[1][2]  # the robot moved towards the wall


def test_io_tapes_run_side_by_side_and_count_auto_ticks(platform):
    configure()
    first = mock.IoTape()
    mock.tick(0.1)
    second = mock.IoTape()
    mock.enable_auto_tick(True)
    time.sleep(0.002)
    mock.read_analog(0)  # auto-ticks
    mock.enable_auto_tick(False)
    mock.tick(0.0)  # a tick call with a world counts, even of no time
    del second
    mock.tick(0.1)
    assert len(first) == 4


def full_speed_pose_after(dt):
    """Pose of a robot started at (10, 10, 0) after one full-speed tick of dt seconds."""
    reference = sim.SimWorld()
    reference.set_pose(sim.Pose2D(10, 10, 0))
    reference.set_motor_command(0, 100)
    reference.set_motor_command(1, 100)
    reference.tick(dt)
    return reference.pose


def test_auto_tick_cap_drops_the_rest_of_a_long_pause(platform):
    configure((10, 10, 0.0))
    mock.set_motor_command(0, 100)
    mock.set_motor_command(1, 100)
    reference = full_speed_pose_after(0.05)

    mock.enable_auto_tick(True)
    time.sleep(0.5)
    mock.read_odometry()
    assert mock.pose().x == reference.x


def test_auto_tick_cap_ignores_non_positive_values(platform):
    configure((10, 10, 0.0))
    mock.set_motor_command(0, 100)
    mock.set_motor_command(1, 100)
    mock.set_auto_tick_max_step(0.01)
    mock.set_auto_tick_max_step(0)
    mock.set_auto_tick_max_step(-1)
    reference = full_speed_pose_after(0.01)

    mock.enable_auto_tick(True)
    time.sleep(0.05)
    hal.gyro_z()
    assert mock.pose().x == reference.x


def test_docstrings():
    assert mock.__doc__ == (
        "Helpers for driving the process-wide MockPlatform singleton. Only present when the library is built "
        "with DRIVER_BUNDLE=mock."
    )
    assert mock.tick.__doc__.endswith(
        "Manually advance the sim by dt seconds. Use this from pytest for fully deterministic runs.\n"
    )
    assert "(x_m, y_m, heading_rad, yaw_rate_rad_s)" in mock.read_odometry.__doc__
    assert "Mirrors STM32 coprocessor reset behavior." in mock.reset_origin.__doc__


# A robot program written only against kestrix.hal: drive forward until the front distance
# sensor sees a wall closer than about 15 cm, then stop. `step` lets time pass.
def approach_wall(step, front_port=2, stop_reading=519, max_steps=1000):
    left, right = hal.Motor(0), hal.Motor(1)
    for _ in range(max_steps):
        if hal.read_analog(front_port) >= stop_reading:
            break
        left.set_speed(60)
        right.set_speed(60)
        step()
    left.set_speed(0)
    right.set_speed(0)


# Follows the left edge of a painted line with two line sensors (0 on the line, 1023 off it).
def follow_line(step, steps):
    left, right = hal.Motor(0), hal.Motor(1)
    for _ in range(steps):
        on_left = hal.read_analog(0) < 512
        on_right = hal.read_analog(1) < 512
        if on_left and not on_right:
            left.set_speed(20)
            right.set_speed(60)
        elif on_right and not on_left:
            left.set_speed(60)
            right.set_speed(20)
        else:
            left.set_speed(50)
            right.set_speed(50)
        step()


def test_hal_robot_program_stops_before_the_wall(platform):
    configure((20, 50, 0.0), sim.WorldMap(200, 100, [wall(120, 0, 120, 100, 4.0)]))
    mock.attach_distance_sensor(2, 9, 0, name="front")
    approach_wall(lambda: mock.tick(0.02))
    for _ in range(50):  # let the wheels spin down
        mock.tick(0.02)
    front_face = mock.pose().x + 9
    assert 118 - 16 < front_face < 118 - 5  # stopped near the wall face at x = 118, not on it
    assert mock.read_analog(2) >= 519
    bridge = hal.MockOdometryBridge()
    assert bridge.read_odometry().x_m == pytest.approx((mock.pose().x - 20) * 0.01)


def test_hal_robot_program_follows_a_line(platform):
    table = sim.WorldMap(300, 200, [sim.MapSegment(sim.MapSegment.LINE, 20, 100, 280, 100, 2.0)])
    configure((30, 103, -0.1), table)
    mock.attach_line_sensor(0, 6, 1.5, name="left")
    mock.attach_line_sensor(1, 6, -1.5, name="right")
    follow_line(lambda: mock.tick(0.02), 150)
    pose = mock.pose()
    assert pose.x > 140
    assert abs(pose.y - 100) < 4


def test_hal_odometry_bridge_and_imu(platform):
    configure((50, 30, 0.0))
    bridge = hal.MockOdometryBridge()
    hal.Motor(0).set_speed(-100)
    hal.Motor(1).set_speed(100)
    mock.tick(0.1)
    assert hal.gyro_z() == pytest.approx(7.585, abs=1e-3)
    snapshot = bridge.read_odometry()
    assert snapshot.heading_rad == pytest.approx(0.7585, abs=1e-4)
    assert snapshot.yaw_rate_rad_s == pytest.approx(7.585, abs=1e-3)
    assert hal.MockIMU().get_heading() == pytest.approx(0.7585, abs=1e-4)
    bridge.request_odometry_reset()
    assert bridge.wait_for_reset_confirmation(500)
    assert bridge.read_odometry().heading_rad == 0.0
    mock.detach()
    assert bridge.read_odometry().x_m == 0.0


def test_hal_reads_from_another_thread_while_the_world_runs(platform):
    configure((50, 50, 0.0), sim.WorldMap(300, 300, []))
    mock.enable_auto_tick(True)
    bridge = hal.MockOdometryBridge()
    readings, errors = [], []

    def reader():
        try:
            for _ in range(2000):
                readings.append(bridge.read_odometry().x_m)
                hal.read_analog(0)
        except Exception as exc:  # surfaced by the assertion below
            errors.append(exc)

    thread = threading.Thread(target=reader)
    thread.start()
    for _ in range(2000):
        mock.set_motor_command(0, 40)
        mock.set_motor_command(1, 40)
        mock.tick(0.001)
    thread.join(timeout=30)
    assert not thread.is_alive() and not errors
    assert readings == sorted(readings)  # straight-ahead motion only ever grows
