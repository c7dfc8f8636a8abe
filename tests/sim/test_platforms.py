"""Platforms as objects: sim.Platform, and the hal reaching the current platform."""
import gc
import math
import subprocess
import sys
import threading
import time

import pytest

from kestrix import hal, kinematics, localization, sim, wheelsync
from kestrix.sim import mock

from .conftest import follows, line, wait_for

TABLE = sim.WorldMap(300.0, 200.0, [line(0.0, 30.0, 300.0, 30.0, 3.0)])
DEFAULT_START = (50.0, 30.0, 0.0)  # on the line
OTHER_START = (120.0, 120.0, 0.5)  # far from it
QUIET = dict(process_translation_noise_m=1e-6, process_translation_noise_per_m=0.0,
             process_heading_noise_rad=1e-6, process_heading_noise_per_rad=0.0)


def configure(target, start):
    """Attaches a default robot with a line sensor on port 0 to `target` (sim.mock or a Platform)."""
    target.configure(sim.RobotConfig(), sim.SimMotorMap(), TABLE, sim.Pose2D(*start))
    target.attach_line_sensor(0, 0.0, 0.0)


def drive(target, left, right, ticks, dt=0.05):
    target.set_motor_command(0, left)
    target.set_motor_command(1, right)
    for _ in range(ticks):
        target.tick(dt)


@pytest.fixture
def two_platforms(platform):
    """The process-wide platform and another one, both moved so every reading tells them apart."""
    other = sim.Platform("other")
    configure(platform, DEFAULT_START)
    configure(other, OTHER_START)
    drive(platform, 30, 30, 3)
    drive(other, 60, -20, 3)
    assert platform.read_analog(0) != other.read_analog(0)
    assert platform.yaw_rate() != other.yaw_rate()
    assert platform.read_odometry() != other.read_odometry()
    return platform, other


class Default:
    """No block open."""

    def __init__(self, other):
        pass

    def __enter__(self):
        return sim.Platform.default()

    def __exit__(self, *exc):
        return False


class Other:
    """Inside other.active()."""

    def __init__(self, other):
        self.block = other.active()

    def __enter__(self):
        return self.block.__enter__()

    def __exit__(self, *exc):
        return self.block.__exit__(*exc)


class DefaultInsideOther:
    """Platform.default().active() nested inside other.active()."""

    def __init__(self, other):
        self.outer, self.inner = other.active(), sim.Platform.default().active()

    def __enter__(self):
        self.outer.__enter__()
        return self.inner.__enter__()

    def __exit__(self, *exc):
        self.inner.__exit__(*exc)
        return self.outer.__exit__(*exc)


# Each hal call with what the selected platform must report for it.
HAL_READS = {
    "read_analog": (lambda: hal.read_analog(0), lambda p: p.read_analog(0)),
    "gyro_z": (hal.gyro_z, lambda p: p.yaw_rate()),
    "MockOdometryBridge": (lambda: hal.MockOdometryBridge().read_odometry().x_m, lambda p: p.read_odometry()[0]),
    "MockIMU": (lambda: hal.MockIMU().get_heading(), lambda p: p.read_odometry()[2]),
}


@pytest.mark.parametrize("selection", [Default, Other, DefaultInsideOther])
@pytest.mark.parametrize("call", sorted(HAL_READS))
def test_hal_reads_reach_the_current_platform(two_platforms, selection, call):
    _, other = two_platforms
    read_through_hal, read_on_platform = HAL_READS[call]
    with selection(other) as selected:
        assert sim.Platform.current() is selected
        assert read_through_hal() == read_on_platform(selected)


@pytest.mark.parametrize("selection", [Default, Other, DefaultInsideOther])
def test_motor_writes_reach_only_the_current_platform(two_platforms, selection):
    default, other = two_platforms
    before = {id(p): p.motor_commands() for p in (default, other)}
    with selection(other) as selected:
        hal.Motor(3).set_speed(-45)
    bystander = other if selected is sim.Platform.default() else default
    assert selected.motor_command(3) == -45
    assert bystander.motor_commands() == before[id(bystander)]


def test_blocks_nest_and_restore_the_outer_platform_also_on_errors():
    first, second = sim.Platform("first"), sim.Platform("second")
    assert sim.Platform.current() is sim.Platform.default()
    with first.active() as entered:
        assert entered is first and sim.Platform.current() is first
        with pytest.raises(ZeroDivisionError):
            with second.active():
                assert sim.Platform.current() is second
                with first.active():
                    assert sim.Platform.current() is first
                assert sim.Platform.current() is second
                1 / 0
        assert sim.Platform.current() is first
    assert sim.Platform.current() is sim.Platform.default()


def test_blocks_closed_out_of_order_are_refused_and_leave_the_default():
    first, second = sim.Platform("first"), sim.Platform("second")
    outer, inner = first.active(), second.active()
    outer.__enter__()
    inner.__enter__()
    with pytest.raises(RuntimeError, match=r"Platform 'first'.*innermost first"):
        outer.__exit__(None, None, None)
    assert sim.Platform.current() is sim.Platform.default()
    with pytest.raises(RuntimeError, match=r"Platform 'second'.*outer block closed before"):
        inner.__exit__(None, None, None)
    assert sim.Platform.current() is sim.Platform.default()


def test_a_block_opens_once_and_closes_once():
    block = sim.Platform("once").active()
    with pytest.raises(RuntimeError, match="exit without a matching enter"):
        block.__exit__(None, None, None)
    with block:
        with pytest.raises(RuntimeError, match="already open"):
            block.__enter__()
    assert sim.Platform.current() is sim.Platform.default()


def test_a_new_thread_starts_on_the_process_wide_platform_and_keeps_its_own_blocks():
    mine, theirs = sim.Platform("mine"), sim.Platform("theirs")
    seen = {}
    inside_theirs = threading.Event()
    leave = threading.Event()

    def other_thread():
        seen["at start"] = sim.Platform.current()
        with theirs.active():
            hal.Motor(2).set_speed(25)
            inside_theirs.set()
            leave.wait(10)
            seen["inside"] = sim.Platform.current()

    with mine.active():
        worker = threading.Thread(target=other_thread)
        worker.start()
        assert inside_theirs.wait(10)
        assert sim.Platform.current() is mine  # the other thread's block does not reach this one
        hal.Motor(2).set_speed(-10)
        leave.set()
        worker.join(10)
    assert seen == {"at start": sim.Platform.default(), "inside": theirs}
    assert (mine.motor_command(2), theirs.motor_command(2)) == (-10, 25)


def test_a_platform_in_use_stays_alive_without_other_references():
    def bridge_on_a_platform_nobody_keeps():
        platform = sim.Platform("kept by its bridge")
        configure(platform, OTHER_START)
        with platform.active():
            bridge = hal.MockOdometryBridge()
        drive(platform, 50, 50, 4)
        return bridge, platform.read_odometry()[0], platform.io_tape()

    bridge, x_m, tape = bridge_on_a_platform_nobody_keeps()
    gc.collect()
    assert x_m > 0.01 and bridge.read_odometry().x_m == x_m
    assert len(tape) == 0  # the tape started after the ticks and its platform is still there


def test_a_block_keeps_its_platform_alive():
    block = sim.Platform("only in the block").active()
    with block as platform:
        del platform
        gc.collect()
        assert sim.Platform.current().name == "only in the block"


def test_a_platform_matches_the_process_wide_one_bit_for_bit(platform):
    other = sim.Platform()
    tapes = mock.IoTape(), mock.IoTape(other)
    for target in (platform, other):
        configure(target, DEFAULT_START)
        target.attach_distance_sensor(1, 5.0, 0.0, 0.0, 80.0)
        drive(target, 70, 20, 25)
        target.reset_origin()
        drive(target, -40, 90, 10)
    assert (other.pose().x, other.pose().y, other.pose().theta) == (platform.pose().x, platform.pose().y,
                                                                     platform.pose().theta)
    assert other.read_odometry() == platform.read_odometry()
    assert other.read_analogs() == platform.read_analogs()
    assert other.wall_contact() == platform.wall_contact()
    assert len(tapes[0]) == 35
    assert (tapes[1].analog == tapes[0].analog).all() and (tapes[1].motor_percent == tapes[0].motor_percent).all()


def test_a_platform_offers_every_operation_of_the_mock_module():
    operations = {name for name in dir(mock) if not name.startswith("_") and callable(getattr(mock, name))}
    operations.discard("IoTape")
    assert "read_analogs" in operations and "configure" in operations
    assert sorted(operations - set(dir(sim.Platform))) == []


def test_auto_tick_runs_per_platform():
    ticking, still = sim.Platform("ticking"), sim.Platform("still")
    for target in (ticking, still):
        configure(target, OTHER_START)
        target.set_motor_command(0, 80)
        target.set_motor_command(1, 80)
    ticking.enable_auto_tick(True)
    with ticking.active():
        wait_for(lambda: hal.MockOdometryBridge().read_odometry().x_m > 0.0)
    assert still.read_odometry() == (0.0, 0.0, 0.0, 0.0)
    ticking.enable_auto_tick(False)


def test_claims_bind_one_program_per_platform():
    robot = sim.Platform("robot 1")
    with robot.claim("line follower") as claim:
        assert (robot.claimed_by, claim.holder, claim.held) == ("line follower", "line follower", True)
        with pytest.raises(RuntimeError, match="'robot 1' is already claimed by 'line follower'; 'wall follower'"):
            robot.claim("wall follower")
    assert robot.claimed_by is None and not claim.held
    second = robot.claim("wall follower")
    del second
    gc.collect()
    assert robot.claimed_by is None  # a dropped claim releases the platform
    claim.release()  # an ended claim does not release another one
    held = robot.claim("third")
    claim.release()
    assert robot.claimed_by == "third"
    held.release()


@pytest.mark.parametrize("make, message", [
    (lambda: sim.Platform(""), "name must not be empty"),
    (lambda: sim.Platform("p").claim(""), "claim needs the name of the program"),
    (lambda: sim.Platform("p").tick(math.nan), "nan"),
    (lambda: sim.PlatformActivation(None), "no platform given"),
    (lambda: sim.PlatformClaim(None, "program"), "no platform given"),
])
def test_bad_input_is_refused_by_name(make, message):
    with pytest.raises(ValueError, match=message):
        make()


def test_repr_names_the_platform():
    platform = sim.Platform("left robot")
    assert repr(platform) == "Platform(name='left robot', no world)"
    configure(platform, OTHER_START)
    assert repr(platform) == "Platform(name='left robot', with a world)"


def odometry_on_current_platform():
    return wheelsync.Stm32Odometry(hal.MockIMU(), kinematics.DifferentialKinematics(0.03, 0.15),
                                   hal.MockOdometryBridge())


def test_odometry_and_localization_worker_built_in_a_block_read_that_platform(platform):
    configure(platform, DEFAULT_START)
    robots = {name: sim.Platform(name) for name in ("ahead", "turning")}
    services = {}
    try:
        for name, robot in robots.items():
            configure(robot, OTHER_START)
            with robot.active():
                odometry = odometry_on_current_platform()
                services[name] = (odometry, localization.Localization(
                    odometry, localization.LocalizationConfig(tick_period_ms=1, **QUIET)))
        # Driven and read outside every block: the worker threads keep the platform they were built on.
        for _ in range(10):
            drive(robots["ahead"], 80, 80, 1)
            drive(robots["turning"], -60, 60, 1)
            drive(platform, 40, 40, 1)
            for name, robot in robots.items():
                follows(services[name][1], robot)
        for name, robot in robots.items():
            odometry = services[name][0]
            x_m, y_m, heading, _ = robot.read_odometry()
            odometry.update(0.05)
            truth = odometry.get_pose()
            assert (truth.x, truth.y, truth.heading) == pytest.approx((x_m, y_m, heading), abs=1e-5)
    finally:
        for _, service in services.values():
            service.stop()
    ahead, turning = (robot.read_odometry() for robot in robots.values())
    assert ahead[0] > 0.1 and abs(turning[2]) > 0.3 and abs(turning[0]) < 0.01


def test_manual_localization_ticks_read_the_platform_it_was_built_on(platform):
    configure(platform, DEFAULT_START)
    robot = sim.Platform("robot")
    configure(robot, OTHER_START)
    with robot.active():
        service = localization.Localization(odometry_on_current_platform(),
                                            localization.LocalizationConfig(**QUIET), autostart=False)
    drive(robot, 70, 70, 10)
    service.tick()  # on the main thread, outside the block
    assert service.get_pose().x == pytest.approx(robot.read_odometry()[0], abs=0.01)
    assert robot.read_odometry()[0] > 0.1


def test_stopping_a_worker_on_another_platform_does_not_hang():
    code = (
        "from kestrix import hal, kinematics, localization, sim, wheelsync\n"
        "p = sim.Platform('p')\n"
        "p.enable_auto_tick(True)\n"
        "with p.active():\n"
        "    o = wheelsync.Stm32Odometry(hal.MockIMU(), kinematics.DifferentialKinematics(0.03, 0.15),"
        " hal.MockOdometryBridge())\n"
        "    s = localization.Localization(o, localization.LocalizationConfig(tick_period_ms=1))\n"
        "del p\n"
        "s.stop()\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True, timeout=60)
