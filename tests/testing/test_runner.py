"""The lockstep runner: order of a step, the arrays it returns, bad input and failures mid-run."""
import math
import re
import time

import numpy as np
import pytest

from kestrix import hal, sim
from kestrix.foundation import Pose
from kestrix.sim import mock
from kestrix.testing import LockstepRunner, every

TABLE = sim.WorldMap(100.0, 60.0, [])  # border walls only
START = (30.0, 30.0, 0.0)


class Forward:
    """A robot program that drives straight at `percent` through the hardware layer."""

    def __init__(self, percent=100, log=None):
        self.left, self.right, self.percent, self.log = hal.Motor(0), hal.Motor(1), percent, log
        self.steps = 0

    def step(self):
        self.steps += 1
        if self.log is not None:
            self.log.append(("program", mock.pose().x))
        self.left.set_speed(self.percent)
        self.right.set_speed(self.percent)


class StandInService:
    """Has what the runner needs of a localization: tick() and get_pose()."""

    def __init__(self, log=None):
        self.ticks, self.log = 0, log

    def tick(self):
        self.ticks += 1
        if self.log is not None:
            self.log.append(("tick", mock.pose().x))

    def get_pose(self):
        return Pose(0.01 * self.ticks, -0.5, 0.0, 0.25)


@pytest.fixture
def world(kestrix_world):
    return kestrix_world(TABLE, start=START)


def reference_trace(steps, dt):
    """The same drive on a SimWorld of its own: the poses the runner must record."""
    world = sim.SimWorld()
    world.configure(sim.RobotConfig(), sim.SimMotorMap())
    world.set_map(TABLE)
    world.set_pose(sim.Pose2D(*START))
    poses, contacts = [], []
    for _ in range(steps):
        world.set_motor_command(0, 100)
        world.set_motor_command(1, 100)
        world.tick(dt)
        poses.append((world.pose.x, world.pose.y, world.pose.theta))
        contacts.append(world.wall_contact)
    return poses, contacts


def test_each_step_runs_program_then_world_then_service_then_callbacks(world):
    log = []
    service = StandInService(log)
    run = LockstepRunner(0.05).run(Forward(log=log), seconds=0.15, localization=service,
                                   callbacks=[lambda step, t: log.append(("callback", step, t))])
    kinds = [entry[0] for entry in log]
    assert kinds == ["program", "tick", "callback"] * 3
    # The world moved between the program and the service's tick of the same step.
    for step in range(3):
        program_x, tick_x = log[3 * step][1], log[3 * step + 1][1]
        assert tick_x > program_x
        assert log[3 * step + 2][1:] == (step + 1, (step + 1) * 0.05)
    assert service.ticks == 3
    # Pose fields are float32: the estimate holds their exact values.
    np.testing.assert_array_equal(run.estimate[1:], [[np.float32(0.01 * n), -0.5, 0.25] for n in (1, 2, 3)])


def test_arrays_are_the_simulated_run_bit_for_bit(world):
    runner = LockstepRunner(0.05)
    run = runner.run(Forward(), seconds=2.0)
    poses, contacts = reference_trace(40, 0.05)
    assert run.steps == 40
    assert run.time_s.dtype == np.float64 and run.time_s.shape == (41,)
    np.testing.assert_array_equal(run.time_s, np.arange(41) * 0.05)
    assert run.true_pose.shape == (41, 3)
    np.testing.assert_array_equal(run.true_pose[0], START)
    np.testing.assert_array_equal(run.true_pose[1:], poses)
    np.testing.assert_array_equal(run.wall_contact[1:], contacts)
    assert not run.wall_contact[0]
    # The border at x = 100 stops the robot: contact is recorded from the tick it first pushes.
    assert run.wall_contact.any() and run.true_pose[-1, 0] == pytest.approx(91.0, abs=1e-4)
    assert np.isnan(run.estimate).all() and run.estimate.shape == (41, 3)
    assert run.extra == {}
    with pytest.raises(ValueError, match="read-only"):
        run.true_pose[0, 0] = 1.0


def test_seconds_round_up_to_whole_steps(world):
    assert LockstepRunner(0.01).run(Forward(), seconds=0.3).steps == 30
    assert LockstepRunner(0.01).run(Forward(), seconds=0.0301).steps == 4
    assert LockstepRunner(0.25).run(lambda: None, seconds=0.1).steps == 1


def test_callbacks_add_named_columns_where_they_return_values(world):
    fixes = every(3, lambda step, t: {"fix_x_cm": mock.pose().x, "step": step})
    run = LockstepRunner(0.1).run(Forward(), seconds=1.0, callbacks=[fixes, lambda step, t: None])
    assert set(run.extra) == {"fix_x_cm", "step"}
    rows = np.flatnonzero(~np.isnan(run.extra["step"]))
    np.testing.assert_array_equal(rows, [3, 6, 9])
    np.testing.assert_array_equal(run.extra["step"][rows], [3, 6, 9])
    np.testing.assert_array_equal(run.extra["fix_x_cm"][rows], run.true_pose[rows, 0])
    assert set(run.arrays()) == {"time_s", "true_pose", "estimate", "wall_contact", "extra.fix_x_cm", "extra.step"}


def test_position_error_compares_metres_with_centimetres(world):
    run = LockstepRunner(0.1).run(lambda: None, seconds=0.2, localization=StandInService())
    expected = np.hypot(run.true_pose[:, 0] - 100 * run.estimate[:, 0], run.true_pose[:, 1] + 50.0)
    np.testing.assert_allclose(run.position_error_cm(), expected)


def test_auto_tick_is_turned_off_for_the_run(world):
    def reads_and_dawdles():
        hal.read_analog(0)  # with auto-tick on, this read would move the world by wall-clock time
        time.sleep(0.002)

    program = Forward()
    baseline = LockstepRunner(0.05).run(lambda: (program.step(), reads_and_dawdles()), seconds=0.5)
    mock.configure(sim.RobotConfig(), sim.SimMotorMap(), TABLE, sim.Pose2D(*START))
    mock.enable_auto_tick(True)
    time.sleep(0.02)
    again = LockstepRunner(0.05).run(lambda: (program.step(), reads_and_dawdles()), seconds=0.5)
    np.testing.assert_array_equal(again.true_pose, baseline.true_pose)


BAD_NUMBERS = [0, 0.0, -0.01, math.nan, math.inf, -math.inf]


@pytest.mark.parametrize("dt", [*BAD_NUMBERS, 1e-50, 1e39])  # the last two: 0 and inf in single precision
def test_bad_step_is_named_and_nothing_moves(world, dt):
    program = Forward()
    with pytest.raises(ValueError, match=rf"dt_s must be .* got {re.escape(repr(dt))}$"):
        LockstepRunner(dt).run(program, seconds=1.0)
    assert program.steps == 0
    assert (mock.pose().x, mock.pose().y) == START[:2] and mock.has_sim()


@pytest.mark.parametrize("seconds", BAD_NUMBERS)
def test_bad_duration_is_named_and_nothing_moves(world, seconds):
    program = Forward()
    with pytest.raises(ValueError, match=rf"seconds must be .* got {re.escape(repr(seconds))}$"):
        LockstepRunner().run(program, seconds=seconds)
    assert program.steps == 0 and mock.pose().x == START[0]


@pytest.mark.parametrize(("arguments", "message"), [
    ({"dt": "0.01"}, "dt_s must be a number of seconds, got '0.01'"),
    ({"dt": True}, "dt_s must be a number of seconds, got True"),
    ({"program": 42}, "program must be callable or have a step\\(\\) method, got int"),
    ({"localization": object()}, "localization must have tick\\(\\) and get_pose\\(\\)"),
    ({"callbacks": [None]}, "callbacks must be callables taking \\(step, time_s\\), got None"),
])
def test_ill_typed_arguments_are_named(world, arguments, message):
    options = {"dt": 0.01, "program": Forward(), "localization": None, "callbacks": ()} | arguments
    with pytest.raises(TypeError, match=message):
        LockstepRunner(options["dt"]).run(options["program"], 1.0, localization=options["localization"],
                                          callbacks=options["callbacks"])
    assert mock.pose().x == START[0]


def test_every_needs_a_positive_whole_step_count():
    for bad in (0, -2, 1.5, True):
        with pytest.raises(ValueError, match=f"got {bad!r}"):
            every(bad, lambda step, t: None)


def test_without_a_world_the_run_refuses_to_start(kestrix_world):
    program = Forward()
    with pytest.raises(RuntimeError, match=r"no simulated world is attached .*sim\.mock\.configure"):
        LockstepRunner().run(program, seconds=1.0)
    assert program.steps == 0


class Boom(Exception):
    pass


def explode_at(step_to_fail):
    calls = {"n": 0}

    def maybe_explode(*_):
        calls["n"] += 1
        if calls["n"] == step_to_fail:
            raise Boom("robot program fault")

    return maybe_explode


@pytest.mark.parametrize(("where", "note"), [
    ("program", "at simulated time 0.030 s (step 4 of 10, dt 0.01 s) in the robot program"),
    ("service", "at simulated time 0.040 s (step 4 of 10, dt 0.01 s) in the localization tick"),
    ("callback", "at simulated time 0.040 s (step 4 of 10, dt 0.01 s) in the callback 'explode_at.<locals>.maybe_explode'"),
])
def test_a_fault_mid_run_detaches_and_says_when(world, where, note):
    service = StandInService()
    program, callbacks = Forward(), []
    if where == "program":
        program = explode_at(4)
    elif where == "service":
        service.tick = explode_at(4)
    else:
        callbacks = [explode_at(4)]
    with pytest.raises(Boom, match="robot program fault") as caught:
        LockstepRunner(0.01).run(program, seconds=0.1, localization=service, callbacks=callbacks)
    assert not mock.has_sim()
    assert caught.value.__notes__ == [f"lockstep run stopped {note}; the mock platform was detached"]


def test_callback_returning_something_else_is_a_fault_with_its_time(world):
    with pytest.raises(TypeError, match="returned list; expected None or a mapping") as caught:
        LockstepRunner(0.01).run(Forward(), seconds=0.1, callbacks=[every(2, lambda step, t: [1, 2])])
    assert "at simulated time 0.020 s (step 2 of 10" in caught.value.__notes__[0]
    assert not mock.has_sim()


def test_keyboard_interrupt_also_detaches(world):
    def interrupted():
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        LockstepRunner().run(interrupted, seconds=1.0)
    assert not mock.has_sim()


# With the real service, ticked by hand on the runner's thread.

from kestrix import localization  # noqa: E402
from kestrix.odometry import IOdometry  # noqa: E402
from kestrix.testing import configure_mock_world, mock_localization  # noqa: E402


class FlakyMockOdometry(IOdometry):
    """Reads the mock platform's odometry, but raises on the reads numbered in `failing`."""

    def __init__(self, failing):
        super().__init__()
        self.failing, self.reads = set(failing), 0

    def get_pose(self):
        self.reads += 1
        if self.reads in self.failing:
            raise ConnectionError(f"coprocessor link dropped (read {self.reads})")
        x_m, y_m, heading, _ = mock.read_odometry()
        return Pose(x_m, y_m, 0.0, heading)


def test_the_estimate_follows_the_world_tick_by_tick(kestrix_world):
    world = kestrix_world(TABLE, start=START)
    run = LockstepRunner(0.01).run(Forward(percent=60), seconds=0.8, localization=mock_localization(world))
    moved_cm = run.true_pose[-1, 0] - START[0]
    assert moved_cm > 20.0
    # Ticked after the world moved, the estimate is where the robot is, not a step behind.
    assert run.position_error_cm().max() < 1.0
    np.testing.assert_allclose(run.estimate[0], [0.3, 0.3, 0.0], atol=1e-3)  # seeded at the start pose, metres


def test_a_raising_odometry_is_reported_and_the_run_goes_on(world, monkeypatch):
    reports = []
    monkeypatch.setattr("sys.unraisablehook", reports.append)
    odometry = FlakyMockOdometry(failing={5, 6, 7})
    service = localization.Localization(odometry, localization.LocalizationConfig(), autostart=False)
    run = LockstepRunner(0.01).run(Forward(), seconds=0.2, localization=service)
    assert run.steps == 20 and mock.has_sim()
    assert odometry.reads == 20
    assert [type(report.exc_value) for report in reports] == [ConnectionError] * 3
    assert "odometry get_pose" in str(reports[0].object)
    # The cloud kept following the odometry after the dropped reads (seeded at its origin).
    assert abs(100 * run.estimate[-1, 0] - (run.true_pose[-1, 0] - START[0])) < 1.0


def test_a_service_with_its_worker_running_stops_the_run(world):
    service = localization.Localization(None, localization.LocalizationConfig(tick_period_ms=1000))
    try:
        with pytest.raises(RuntimeError, match="worker") as caught:
            LockstepRunner(0.01).run(Forward(), seconds=1.0, localization=service)
    finally:
        service.stop()
    assert "at simulated time 0.010 s (step 1 of 100" in caught.value.__notes__[0]
    assert "in the localization tick" in caught.value.__notes__[0]
    assert not mock.has_sim()


# The service is ticked at its own period in simulated time.

class PeriodicStandIn(StandInService):
    """A stand-in that carries a configuration and notes the step of each tick."""

    def __init__(self, tick_period_ms=None):
        super().__init__()
        if tick_period_ms is not None:
            self.config = localization.LocalizationConfig(tick_period_ms=tick_period_ms)
        self.tick_steps, self.step = [], 0

    def tick(self):
        super().tick()
        self.tick_steps.append(self.step)


@pytest.mark.parametrize(("dt", "tick_period_ms", "period_s", "seconds", "tick_steps"), [
    (0.01, 10, None, 0.03, [1, 2, 3]),                      # dt equal to the period: one tick per step
    (0.02, 20, None, 0.06, [1, 2, 3]),
    (0.001, 10, None, 0.05, [10, 20, 30, 40, 50]),          # every 10th step
    (0.003, 10, None, 0.03, [4, 7, 10]),                    # when 10 ms have passed in simulated time
    (0.05, 10, None, 0.1, [1] * 5 + [2] * 5),               # five ticks per step
    (0.001, 20, None, 0.04, [20, 40]),
    (0.001, None, 0.005, 0.01, [5, 10]),                    # the period given to run()
    (0.001, 10, 0.002, 0.004, [2, 4]),                      # the period given to run() wins
    (0.001, None, None, 0.003, [1, 2, 3]),                  # no period known: once per step
])
def test_the_service_ticks_at_its_own_period(world, dt, tick_period_ms, period_s, seconds, tick_steps):
    service = PeriodicStandIn(tick_period_ms)

    def note_step(step, time_s):
        service.step = step + 1  # the step whose ticks come next

    service.step = 1
    run = LockstepRunner(dt).run(lambda: None, seconds=seconds, localization=service, callbacks=[note_step],
                                 localization_period_s=period_s)
    assert service.tick_steps == tick_steps
    # The estimate of each row is the one after that step's ticks.
    np.testing.assert_array_equal(run.estimate[1:, 0], [np.float32(0.01 * sum(1 for s in tick_steps if s <= row))
                                                        for row in range(1, run.steps + 1)])


@pytest.mark.parametrize(("period", "error", "message"), [
    (0, ValueError, "localization_period_s must be a finite number of seconds greater than 0, got 0"),
    (-0.01, ValueError, "got -0.01"),
    (math.nan, ValueError, "got nan"),
    (math.inf, ValueError, "got inf"),
    ("0.01", TypeError, "localization_period_s must be a number of seconds, got '0.01'"),
    (True, TypeError, "got True"),
])
def test_a_bad_service_period_is_named_and_nothing_moves(world, period, error, message):
    program = Forward()
    with pytest.raises(error, match=re.escape(message)):
        LockstepRunner(0.01).run(program, 1.0, localization=StandInService(), localization_period_s=period)
    assert program.steps == 0 and mock.pose().x == START[0]


@pytest.mark.parametrize("tick_period_ms", [0, -10])
def test_a_configured_period_below_1_ms_is_named_and_nothing_moves(world, tick_period_ms):
    program = Forward()
    with pytest.raises(ValueError, match=rf"config.tick_period_ms must be at least 1 ms .* got {tick_period_ms}$"):
        LockstepRunner(0.01).run(program, 1.0, localization=PeriodicStandIn(tick_period_ms))
    assert program.steps == 0 and mock.pose().x == START[0]


def test_mock_localization_keeps_its_configuration(world):
    config = localization.LocalizationConfig(tick_period_ms=25, particle_count=64)
    service = mock_localization(world, config)
    assert isinstance(service, localization.Localization)
    assert (service.config.tick_period_ms, service.config.particle_count) == (25, 64)
    service.config.tick_period_ms = 1  # a copy: the service's own stays
    assert service.config.tick_period_ms == 25


def standing_cloud(kestrix_world, dt, seconds=1.0):
    """The particle cloud of a robot standing still for `seconds`, stepped every `dt` seconds."""
    world = kestrix_world(TABLE, start=START)
    service = mock_localization(world)
    LockstepRunner(dt).run(lambda: None, seconds=seconds, localization=service)
    return service.particles()


def test_a_finer_step_spreads_the_cloud_no_more_often(kestrix_world):
    # Standing still, every tick draws the same process noise: as many ticks, the same cloud.
    reference = standing_cloud(kestrix_world, 0.01)
    assert reference.shape == (128, 4) and reference[:, 0].std() > 0
    assert standing_cloud(kestrix_world, 0.001).tobytes() == reference.tobytes()
    assert standing_cloud(kestrix_world, 0.01, seconds=0.5).tobytes() != reference.tobytes()

