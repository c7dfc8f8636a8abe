"""Opponents drive arena robots by themselves: routes, patrols, chases, stop-and-go, recorded tracks."""
import math

import numpy as np
import pytest

from kestrix import scenes, sim
from kestrix.testing import (ArenaRunner, Box, Chase, Patrol, Route, StopAndGo, Track, Waypoint, add_arena_robot,
                             assert_reached)

EMPTY = scenes.path("empty_table")  # 200 x 150 cm, border walls only
TOP_SPEED_CM_S = 90.0  # default robot: 3 cm wheels at 30 rad/s


def arena_with(*robots):
    """An empty-table arena with (name, start, motors) robots of the default 18 cm body."""
    arena = sim.Arena(sim.WorldMap.load(EMPTY))
    for name, start, motors in robots:
        add_arena_robot(arena, name, motors=motors, start=start)
    return arena


def speeds_cm_s(run, robot):
    poses = run.robot(robot).true_pose
    return np.hypot(*np.diff(poses[:, :2], axis=0).T) / run.dt_s


def motor_map(**fields):
    motors = sim.SimMotorMap()
    for name, value in fields.items():
        setattr(motors, name, value)
    return motors


DRIVETRAINS = {
    "differential": motor_map(),
    "differential, ports swapped and inverted": motor_map(left_port=3, right_port=2, left_inverted=True,
                                                          right_inverted=True),
    "mecanum": motor_map(kind=sim.DrivetrainKind.MECANUM),
    "mecanum, right side inverted": motor_map(kind=sim.DrivetrainKind.MECANUM, fr_inverted=True, br_inverted=True),
}


@pytest.mark.parametrize("motors", DRIVETRAINS.values(), ids=DRIVETRAINS.keys())
def test_a_route_driven_once_visits_its_waypoints_in_order_and_stops_at_the_last(motors):
    arena = arena_with(("red", (30.0, 30.0, 0.0), motors))
    route = Route([(150, 30), (150, 110, 40.0), (50, 110)], tolerance_cm=3.0)
    run = ArenaRunner(arena).run({"red": route}, seconds=12.0).robot("red")
    first = assert_reached(run, Box(147, 27, 153, 33), within_s=12.0)
    second = assert_reached(run, Box(147, 107, 153, 113), within_s=12.0)
    third = assert_reached(run, Box(47, 107, 53, 113), within_s=12.0)
    assert first < second < third
    assert route.finished
    final = run.true_pose[-1]
    assert math.hypot(final[0] - 50, final[1] - 110) < 4.0
    assert np.all(run.true_pose[-20:] == run.true_pose[-1]), "it stands still once there"


@pytest.mark.parametrize(("asked_cm_s", "expected_cm_s"), [(20.0, 20.0), (45.0, 45.0), (500.0, TOP_SPEED_CM_S)])
def test_route_cruises_at_the_asked_speed_and_never_above_the_motors_top_speed(asked_cm_s, expected_cm_s):
    arena = arena_with(("red", (20.0, 75.0, 0.0), None))
    run = ArenaRunner(arena).run({"red": Route([Waypoint(190, 75, asked_cm_s)])}, seconds=1.2)
    speed = speeds_cm_s(run, "red")
    assert speed.max() <= TOP_SPEED_CM_S * 1.001
    cruising = speed[60:100]  # after the motors' 0.1 s time constant, before slowing down
    assert cruising.mean() == pytest.approx(expected_cm_s, rel=0.03)


def test_a_route_asked_for_more_than_top_speed_still_steers_to_its_waypoint():
    """Both wheels above 100 % would clip to straight ahead; the opponent slows both instead."""
    arena = arena_with(("red", (30.0, 30.0, 0.0), None))
    run = ArenaRunner(arena).run({"red": Route([Waypoint(150, 100, 500.0)])}, seconds=3.0)
    assert_reached(run.robot("red"), Box(147, 97, 153, 103), within_s=3.0)
    assert not run.wall_contact.any()


def test_route_waits_at_a_waypoint_then_goes_on():
    arena = arena_with(("red", (20.0, 75.0, 0.0), None))
    run = ArenaRunner(arena).run({"red": Route([Waypoint(80, 75, 40.0, wait_s=1.5), Waypoint(150, 75, 40.0)])},
                                 seconds=6.0)
    speed = speeds_cm_s(run, "red")
    arrived = assert_reached(run.robot("red"), Box(77, 72, 83, 78), within_s=6.0)
    standing = np.flatnonzero(speed < 0.5)
    standing = standing[(standing * run.dt_s > arrived - 0.5)]
    assert standing.size * run.dt_s == pytest.approx(1.5, abs=0.3)
    assert_reached(run.robot("red"), Box(147, 72, 153, 78), within_s=6.0)


def test_a_patrol_goes_back_and_forth():
    arena = arena_with(("red", (40.0, 75.0, 0.0), None))
    run = ArenaRunner(arena).run({"red": Patrol((40, 75), (160, 75), speed_cm_s=60.0)}, seconds=15.0)
    x = run.robot("red").true_pose[:, 0]
    near_b = x > 155
    arrivals_at_b = np.count_nonzero(near_b[1:] & ~near_b[:-1])
    assert arrivals_at_b >= 2
    assert x.min() < 45 and x.max() < 170


def test_chase_closes_in_on_a_moving_target_and_keeps_its_distance():
    arena = arena_with(("target", (150.0, 75.0, math.pi / 2), None), ("chaser", (30.0, 30.0, 0.0), None))
    chase = Chase("target", speed_cm_s=60.0, stop_distance_cm=35.0)
    run = ArenaRunner(arena).run({"target": Route([Waypoint(150, 120, 10.0)]), "chaser": chase}, seconds=8.0)
    centres = run.true_pose[:, :, :2]
    distance = np.hypot(*(centres[:, 0] - centres[:, 1]).T)
    assert distance[0] > 120
    assert 30.0 < distance[-1] <= 36.0
    assert not np.any(run.robot_contact != -1)


def test_stop_and_go_stands_in_its_stop_phases_and_resumes_its_route_where_it_paused():
    arena = arena_with(("red", (20.0, 75.0, 0.0), None))
    opponent = StopAndGo(Route([Waypoint(190, 75, 30.0)]), go_s=1.0, stop_s=1.0, delay_s=0.5)
    run = ArenaRunner(arena).run({"red": opponent}, seconds=4.5)
    speed = speeds_cm_s(run, "red")  # speed[i] over the step from i * dt
    time_s = np.arange(len(speed)) * run.dt_s
    assert speed[time_s < 0.5].max() == 0.0
    late_in_stop = ((time_s > 1.9) & (time_s < 2.5)) | ((time_s > 3.9) & (time_s < 4.5))
    assert speed[late_in_stop].max() < 0.5, "the motors have run down"
    late_in_go = ((time_s > 1.2) & (time_s < 1.5)) | ((time_s > 3.2) & (time_s < 3.5))
    assert speed[late_in_go].min() > 25.0
    assert [opponent.moving_at(t) for t in (0.0, 0.5, 1.49, 1.5, 2.5)] == [False, True, True, False, True]


def test_a_route_is_blocked_by_a_robot_standing_in_its_way():
    arena = arena_with(("red", (30.0, 75.0, 0.0), None), ("wall", (100.0, 75.0, 0.0), None))
    run = ArenaRunner(arena).run({"red": Route([Waypoint(170, 75, 40.0)])}, seconds=4.0)
    assert run.true_pose[-1, 0, 0] < 100 - 18 + 0.5  # front face at the other robot's back face
    assert run.robot_contact[-1, 0] == 1


SLOW_TRACK_TIME = np.array([0.0, 1.0, 2.0, 3.0])
SLOW_TRACK = np.array([[30.0, 40.0, 0.0], [60.0, 40.0, 0.0], [60.0, 70.0, math.pi / 2], [30.0, 70.0, math.pi]])


def test_a_track_is_replayed_pose_for_pose_between_and_on_its_samples():
    arena = arena_with(("red", (30.0, 40.0, 0.0), None))
    track = Track(SLOW_TRACK_TIME, SLOW_TRACK)
    run = ArenaRunner(arena, dt_s=0.05).run({"red": track}, seconds=4.0)
    poses = run.robot("red").true_pose
    for row, expected in ((20, SLOW_TRACK[1]), (40, SLOW_TRACK[2]), (60, SLOW_TRACK[3]), (80, SLOW_TRACK[3]),
                          (10, (45.0, 40.0, 0.0)), (50, (45.0, 70.0, 3 * math.pi / 4))):
        np.testing.assert_allclose(poses[row], expected, atol=1e-4, err_msg=f"row {row}")


def test_headings_are_interpolated_along_the_shorter_arc():
    track = Track([0.0, 1.0], [[0, 0, math.pi - 0.1], [0, 0, -math.pi + 0.1]])
    assert abs(track.pose_at(0.5)[2]) == pytest.approx(math.pi)


def recorded_track_files(tmp_path):
    """The slow track saved as a CSV of ours, a recording's CSV and a saved run's .npz."""
    plain = tmp_path / "plain.csv"
    plain.write_text("time_s,x_cm,y_cm,theta_rad\n" + "".join(
        f"{t},{x},{y},{th}\n" for t, (x, y, th) in zip(SLOW_TRACK_TIME, SLOW_TRACK)))
    recorded = tmp_path / "recorded.csv"
    recorded.write_text("time_s,true_x_cm,true_y_cm,true_theta_rad,est_x_m\n" + "".join(
        f"{t},{x},{y},{th},0\n" for t, (x, y, th) in zip(SLOW_TRACK_TIME, SLOW_TRACK)))
    saved = tmp_path / "run.npz"
    np.savez(saved, time_s=SLOW_TRACK_TIME, true_pose=SLOW_TRACK, wall_contact=np.zeros(4, bool))
    return plain, recorded, saved


def test_tracks_load_from_csv_and_npz_files_and_from_a_run(tmp_path):
    for path in recorded_track_files(tmp_path):
        track = Track.load(path)
        np.testing.assert_array_equal(track.time_s, SLOW_TRACK_TIME)
        np.testing.assert_array_equal(track.poses, SLOW_TRACK)
    arena = arena_with(("red", (30.0, 40.0, 0.0), None))
    run = ArenaRunner(arena).run({"red": Route([(90, 40)])}, seconds=1.0)
    again = Track.from_run(run.robot("red"))
    np.testing.assert_array_equal(again.poses, run.true_pose[:, 0])


def test_a_track_loads_from_an_mcap_recording_of_a_lockstep_run(kestrix_world, kestrix_runner, tmp_path):
    pytest.importorskip("mcap")
    from kestrix import hal
    from kestrix.viz import Recorder

    world = kestrix_world(EMPTY, start=(30.0, 40.0, 0.0))
    recorder = Recorder(world.table, world.robot)
    left, right = hal.Motor(0), hal.Motor(1)

    def program():
        left.set_speed(30)
        right.set_speed(20)

    run = kestrix_runner.run(program, seconds=1.0, callbacks=[recorder])
    path = recorder.save(tmp_path / "curve.mcap", run=run)
    track = Track.load(path)
    assert len(track.time_s) > 50 and track.poses[-1, 2] < -0.2  # left wheel faster: a right curve
    np.testing.assert_array_equal(track.poses, recorder.recording(run).true_pose)


def test_a_track_faster_than_the_robot_is_refused_naming_the_time():
    arena = arena_with(("red", (30.0, 40.0, 0.0), None))
    fast = Track([0.0, 1.0, 1.5], [[30, 40, 0], [60, 40, 0], [130, 40, 0]])  # 140 cm/s in the second stretch
    with pytest.raises(ValueError, match=r"robot 'red': speed 140 cm/s between 1 s and 1.5 s .* 90 cm/s"):
        fast.bind(arena, "red")
    spinning = Track([0.0, 0.1], [[30, 40, 0], [30, 40, 2.0]])  # 20 rad/s; the wheels allow 12 rad/s
    with pytest.raises(ValueError, match=r"turn rate 20 rad/s between 0 s and 0.1 s .* 12 rad/s"):
        spinning.bind(arena, "red")
    Track([0.0, 0.1], [[30, 40, 0], [30, 40, 2.0]], check_limits=False).bind(arena, "red")


BAD_TRACKS = [
    (([0.0, 1.0], [[0, 0, 0]]), "shape"),
    (([0.0, 0.0], [[0, 0, 0], [1, 0, 0]]), r"time must increase; sample 1 at 0 s follows 0 s"),
    (([0.0, 1.0], [[0, 0, 0], [1, math.nan, 0]]), "sample 1 is not finite"),
    (([], np.zeros((0, 3))), "n >= 1"),
]


@pytest.mark.parametrize(("arguments", "message"), BAD_TRACKS)
def test_bad_tracks_are_refused(arguments, message):
    with pytest.raises(ValueError, match=message):
        Track(*arguments)


def test_bad_track_files_are_refused_naming_the_file(tmp_path):
    columns = tmp_path / "columns.csv"
    columns.write_text("t,x,y\n0,1,2\n")
    text = tmp_path / "text.csv"
    text.write_text("time_s,x_cm,y_cm,theta_rad\n0,1,2,3\n1,one,2,3\n")
    arrays = tmp_path / "arrays.npz"
    np.savez(arrays, time_s=np.zeros(1))
    cases = [(columns, "needs the columns time_s"), (text, "line 3: not a number"),
             (arrays, "missing true_pose"), (tmp_path / "track.txt", "not .txt")]
    for path, message in cases:
        with pytest.raises(ValueError, match=message) as raised:
            Track.load(path)
        assert path.name in str(raised.value)


BAD_OPPONENTS = [
    (lambda: Route([]), ValueError, "at least one waypoint"),
    (lambda: Waypoint(0, 0, speed_cm_s=0), ValueError, "speed_cm_s must be above 0"),
    (lambda: Waypoint(0, 0, wait_s=-1), ValueError, "wait_s must not be negative"),
    (lambda: Waypoint(math.inf, 0), ValueError, "x_cm must be a finite number"),
    (lambda: Route([(0, 0)], tolerance_cm=0), ValueError, "tolerance_cm must be above 0"),
    (lambda: Chase("x", speed_cm_s=-1), ValueError, "speed_cm_s must be above 0"),
    (lambda: StopAndGo(Route([(0, 0)]), go_s=0, stop_s=1), ValueError, "go_s must be above 0"),
    (lambda: StopAndGo(Track([0.0], [[0, 0, 0]]), go_s=1, stop_s=1), TypeError, "got Track"),
]


@pytest.mark.parametrize(("make", "error", "message"), BAD_OPPONENTS)
def test_bad_opponent_settings_are_refused(make, error, message):
    with pytest.raises(error, match=message):
        make()


def test_an_opponent_drives_one_robot_and_a_chase_needs_another_robot():
    arena = arena_with(("red", (30.0, 30.0, 0.0), None), ("blue", (100.0, 100.0, 0.0), None))
    route = Route([(50, 50)])
    route.bind(arena, "red")
    route.bind(arena, 0)  # the same robot again is fine
    with pytest.raises(RuntimeError, match="already drives robot 'red'; make another one for 'blue'"):
        route.bind(arena, "blue")
    with pytest.raises(ValueError, match="no robot named 'green' to chase; the arena has 'red', 'blue'"):
        Chase("green").bind(arena, "red")
    chase = Chase("red")
    with pytest.raises(ValueError, match="'red' cannot chase itself"):
        chase.bind(arena, "red")
    assert chase.robot is None
    chase.bind(arena, "blue")  # a refused binding leaves it free
    assert chase.robot == "blue"
    with pytest.raises(RuntimeError, match="not bound"):
        Route([(0, 0)]).step(0.0, 0.01)
