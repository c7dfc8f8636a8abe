"""ArenaRunner: robot programs and opponents on one simulated clock, per-robot arrays, contacts, refusals."""
import math
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from kestrix import hal, scenes, sim
from kestrix.testing import ArenaRunner, Route, Waypoint, add_arena_robot, arena_localization

EMPTY = scenes.path("empty_table")  # 200 x 150 cm, border walls only
SCENARIO = Path(__file__).with_name("arena_scenario.py")


def two_robots():
    arena = sim.Arena(sim.WorldMap.load(EMPTY))
    add_arena_robot(arena, "red", start=(30.0, 75.0, 0.0))
    add_arena_robot(arena, "blue", start=(170.0, 75.0, math.pi))
    return arena


def test_head_on_robots_meet_and_the_run_records_who_touched_whom_and_when():
    arena = two_robots()
    run = ArenaRunner(arena).run({"red": Route([Waypoint(190, 75, 40.0)]), 1: Route([Waypoint(10, 75, 40.0)])},
                                 seconds=3.0)
    assert run.names == ("red", "blue")
    assert run.true_pose.shape == (301, 2, 3) and run.robot_contact.shape == (301, 2)
    np.testing.assert_array_equal(run.time_s, np.arange(301) * 0.01)
    touching = np.flatnonzero(run.robot_contact[:, 0] != -1)
    assert touching.size > 0
    np.testing.assert_array_equal(run.robot_contact[touching, 0], 1)
    np.testing.assert_array_equal(run.robot_contact[touching, 1], 0)
    [event] = run.contact_events()
    assert (event.robot, event.other) == ("red", "blue") and event.start_s == run.time_s[touching[0]]
    # Each stopped about where their faces meet, halfway: 18 cm between the two centres.
    gap = run.true_pose[-1, 1, 0] - run.true_pose[-1, 0, 0]
    assert gap == pytest.approx(18.0, abs=0.5)
    assert run.clearance_cm("red", "blue")[-1] == pytest.approx(0.0, abs=0.5)
    red = run.robot("red")
    np.testing.assert_array_equal(red.true_pose, run.true_pose[:, 0])
    assert np.isnan(red.estimate).all() and not red.wall_contact.any()


def test_the_run_matches_driving_the_arena_by_hand_bit_for_bit():
    """The runner adds nothing of its own: the same opponents stepped by hand give the same poses."""
    by_runner = ArenaRunner(two_robots(), dt_s=0.02).run(
        {"red": Route([(100, 120), (150, 30)]), "blue": Route([(60, 40)])}, seconds=2.0)
    arena = two_robots()
    red, blue = Route([(100, 120), (150, 30)]), Route([(60, 40)])
    red.bind(arena, "red")
    blue.bind(arena, "blue")
    poses = [arena.poses()]
    for step in range(100):
        red.step(step * 0.02, 0.02)
        blue.step(step * 0.02, 0.02)
        arena.tick(0.02)
        poses.append(arena.poses())
    np.testing.assert_array_equal(by_runner.true_pose, np.array(poses))


def test_callbacks_record_numbers_per_row():
    arena = two_robots()

    def spacing(step, time_s):
        poses = arena.poses()
        return {"spacing_cm": poses[1, 0] - poses[0, 0]} if step % 10 == 0 else None

    run = ArenaRunner(arena).run({"red": Route([(100, 75)])}, seconds=1.0, callbacks=[spacing])
    values = run.extra["spacing_cm"]
    assert np.isnan(values[5]) and values[10] == run.true_pose[10, 1, 0] - run.true_pose[10, 0, 0]


BAD_RUNS = [
    (lambda arena: {"red": Route([(0, 0)]), 0: Route([(0, 0)])}, ValueError,
     r"robot 'red' is given twice \(by name and by index\)"),
    (lambda arena: {"green": Route([(0, 0)])}, ValueError, r"no robot 'green' in the arena \(robots: 'red', 'blue'\)"),
    (lambda arena: {7: Route([(0, 0)])}, ValueError, "no robot 7 in the arena"),
    (lambda arena: {1.5: Route([(0, 0)])}, TypeError, "keyed by robot name or index, got 1.5"),
    (lambda arena: {"red": 42}, TypeError, "must be callable or have a step"),
]


@pytest.mark.parametrize(("drivers", "error", "message"), BAD_RUNS)
def test_bad_drivers_are_refused_before_anything_moves(drivers, error, message):
    arena = two_robots()
    before = arena.poses()
    with pytest.raises(error, match=message):
        ArenaRunner(arena).run(drivers(arena), seconds=1.0)
    np.testing.assert_array_equal(arena.poses(), before)


def test_one_opponent_object_for_two_robots_is_refused():
    arena = two_robots()
    route = Route([(100, 75)])
    with pytest.raises(ValueError, match="the same Route object drives 'red' and 'blue'"):
        ArenaRunner(arena).run({"red": route, "blue": route}, seconds=1.0)


def test_runner_settings_are_checked():
    with pytest.raises(TypeError, match="needs a kestrix.sim.Arena, got SimWorld"):
        ArenaRunner(sim.SimWorld())
    with pytest.raises(ValueError, match="dt_s must be a finite number"):
        ArenaRunner(two_robots(), dt_s=0.0)
    with pytest.raises(ValueError, match="seconds must be a finite number greater than 0"):
        ArenaRunner(two_robots()).run({}, seconds=-1.0)


def test_an_exception_in_a_driver_names_the_robot_and_the_simulated_time():
    class Failing(Route):
        def step(self, time_s, dt_s):
            if time_s >= 0.5:
                raise ZeroDivisionError("boom")
            super().step(time_s, dt_s)

    with pytest.raises(ZeroDivisionError) as raised:
        ArenaRunner(two_robots()).run({"blue": Failing([(100, 75)])}, seconds=1.0)
    assert raised.value.__notes__ == ["arena run stopped at simulated time 0.500 s (step 51 of 100, dt 0.01 s) in the "
                                      "opponent Failing of robot 'blue'"]


def digest_in_a_new_process(seed):
    result = subprocess.run([sys.executable, str(SCENARIO), str(seed)], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    digest, contacts, error_cm = result.stdout.split()
    # A run worth hashing: robots run into each other, and the estimate follows the program's robot.
    assert int(contacts) > 0 and float(error_cm) < 5.0, result.stdout
    return digest


def test_two_processes_give_bit_identical_runs():
    first = digest_in_a_new_process(5)
    assert first == digest_in_a_new_process(5)
    assert digest_in_a_new_process(6) != first


class Forward:
    """A robot program: both motors at a fixed percent through the hal."""

    def __init__(self, percent):
        self.left, self.right, self.percent = hal.Motor(0), hal.Motor(1), percent

    def step(self):
        self.left.set_speed(self.percent)
        self.right.set_speed(self.percent)


def test_unchanged_hal_programs_drive_their_own_robots():
    arena = two_robots()
    process_wide = sim.mock.motor_commands()
    run = ArenaRunner(arena).run({"red": Forward(40), "blue": Forward(20)}, seconds=1.0)
    red, blue = run.true_pose[-1, 0, 0] - 30.0, 170.0 - run.true_pose[-1, 1, 0]
    assert red == pytest.approx(2 * blue, rel=0.05) and blue > 10.0
    # Nothing reached the process-wide platform, and it is current again after the run.
    assert sim.mock.motor_commands() == process_wide
    assert sim.Platform.current().name == sim.Platform.default().name == "mock"


def test_two_programs_for_one_robot_are_refused_while_one_holds_it():
    arena = two_robots()
    inner_error = []

    class Nested:
        def step(self):
            try:
                ArenaRunner(arena).run({"red": Forward(10)}, seconds=0.01)
            except RuntimeError as error:
                inner_error.append(str(error))

    ArenaRunner(arena).run({"red": Nested()}, seconds=0.01)
    assert inner_error and "'red' is already claimed by 'Nested (ArenaRunner)'" in inner_error[0]
    assert arena.platform("red").claimed_by is None


def test_a_robot_an_opponent_drives_takes_no_program_and_claims_end_with_the_run():
    arena = two_robots()
    refused = []

    class Meddler(Route):
        def step(self, time_s, dt_s):
            try:
                ArenaRunner(arena).run({"blue": Forward(10)}, seconds=0.01)
            except RuntimeError as error:
                refused.append(str(error))
            raise KeyError("the run stops here")

    with pytest.raises(KeyError):
        ArenaRunner(arena).run({"blue": Meddler([(100, 75)])}, seconds=1.0)
    assert refused and "'blue' is already claimed by 'opponent Meddler (ArenaRunner)'" in refused[0]
    assert arena.platform("blue").claimed_by is None


def test_localization_per_robot_follows_its_robot():
    # Both facing +x: mock_localization's estimate follows a robot that starts at heading 0 only
    # (the same holds for the process-wide mock platform).
    arena = sim.Arena(sim.WorldMap.load(EMPTY))
    add_arena_robot(arena, "red", start=(30.0, 100.0, 0.0))
    add_arena_robot(arena, "blue", start=(30.0, 40.0, 0.0))
    services = {name: arena_localization(arena, name) for name in ("red", "blue")}
    run = ArenaRunner(arena).run({"red": Forward(40), "blue": Forward(30)}, seconds=2.0, localization=services)
    for name in ("red", "blue"):
        assert run.robot(name).position_error_cm().max() < 3.0, name
    assert run.true_pose[-1, 0, 0] - 30.0 > 1.2 * (run.true_pose[-1, 1, 0] - 30.0)  # each drove as its program said
