"""Recorder samples, exact round trips through MCAP/npz, and the MCAP file as a Foxglove user reads it."""

from __future__ import annotations

import csv
import json
import math

import numpy as np
import pytest

from kestrix import sim
from kestrix.viz import Recorder, Recording, load, save, scene
from kestrix.viz.mcap_file import CHANNELS, OBSERVATION_TOPIC, PARTICLES_TOPIC, STEP_TOPIC
from mcap_reading import read_channels


def test_samples_hold_what_the_platform_reports(recorded, platform, run):
    assert recorded.steps == run.STEPS
    assert np.allclose(recorded.time_s, run.DT_S * np.arange(1, run.STEPS + 1))
    final = platform.pose()
    assert recorded.true_pose[-1].tolist() == [final.x, final.y, final.theta]
    assert recorded.motor_percent[0].tolist() == [60, 60, 0, 0]
    assert recorded.motor_percent[-1].tolist() == [25, 70, 0, 0]
    assert recorded.sensor_reading[-1].tolist() == [platform.read_analog(sensor.port) for sensor in run.SENSORS]
    assert recorded.sensor_name.tolist() == ["left", "right", "front"]
    # Starting on the tape, the left sensor (1.6 cm to the left) sees it and the front ray hits the thick wall.
    assert recorded.sensor_reading[0, :2].tolist() == [0, 1023]
    assert recorded.sensor_reading[0, 2] == 188  # 45 cm or more, within range


def test_sensor_rays_end_on_the_wall_they_see(recorded):
    (start, end), = scene.distance_rays(recorded, np.array([0]))
    x, y, _ = recorded.true_pose[0].tolist()  # heading 0: the sensor sits 9 cm ahead
    assert start[0].tolist() == pytest.approx([x + 9.0, y])
    assert end[0, 0] == pytest.approx(148.0)  # the 4 cm thick wall at x = 150 has its face at 148


def test_particles_are_decimated_in_time_and_count(recorded):
    assert len(recorded.particle_step) > 0
    assert all(step % 10 == 0 for step in recorded.particle_step.tolist())
    counts = np.diff(recorded.particle_offset)
    assert counts.tolist() == [32] * len(recorded.particle_step)  # 128 particles, every 4th kept
    assert recorded.particles.shape == (32 * len(recorded.particle_step), 4)
    # Without odometry the cloud stays around the last observation (metres).
    last = recorded.particles_of(len(recorded.particle_step) - 1)
    fix = recorded.observation_pose[recorded.observation_time_s <= recorded.time_s[recorded.particle_step[-1]]][-1]
    assert np.abs(last[:, :2].mean(axis=0) - fix[:2]).max() < 0.02


def test_observations_are_recorded_with_their_surface_readings(recorded, run):
    assert recorded.observation_time_s.tolist() == pytest.approx([25 * run.DT_S * k for k in range(1, run.STEPS // 25 + 1)])
    assert np.isinf(recorded.observation_sigma[:, 2]).all()
    assert np.diff(recorded.surface_offset).tolist() == [2] * len(recorded.observation_time_s)
    assert recorded.surface_of(0).tolist() == [[0.0, 8.0, 1.600000023841858, 1.0, 1.0],
                                               [0.0, 8.0, -1.600000023841858, 0.0, 1.5]]


@pytest.mark.parametrize("suffix", [".mcap", ".npz"])
def test_round_trip_is_exact(recorded, tmp_path, suffix):
    path = save(recorded, tmp_path / f"run{suffix}")
    again = load(path)
    assert again.same_as(recorded)
    for name, array in recorded.arrays().items():
        assert getattr(again, name).dtype == array.dtype, name


def test_round_trip_keeps_nan_and_infinities(platform, tmp_path, run):
    recorder = Recorder(run.table(), sim.RobotConfig(), run.SENSORS[:1])  # no service: the estimate is NaN
    run.drive(recorder, steps=30)
    recording = recorder.recording()
    assert np.isnan(recording.estimate).all()
    again = load(save(recording, tmp_path / "run.mcap"))
    assert again.same_as(recording)
    assert np.isinf(again.observation_sigma[:, 2]).all()


def test_same_as_sees_a_one_ulp_change(recorded):
    changed = Recording(**recorded.arrays())
    changed.true_pose = recorded.true_pose.copy()
    changed.true_pose[7, 1] = np.nextafter(changed.true_pose[7, 1], np.inf)
    assert not changed.same_as(recorded)


def test_mcap_channels_schemas_counts_and_timestamps(recorded, tmp_path, run):
    channels, messages = read_channels(save(recorded, tmp_path / "run.mcap"))
    assert {topic: schema.name for topic, (schema, _) in channels.items()} == CHANNELS
    for schema, channel in channels.values():
        assert schema.encoding == "jsonschema" and channel.message_encoding == "json"
        assert json.loads(schema.data)["type"] == "object"
    counts = {topic: len(found) for topic, found in messages.items()}
    particle_samples, observations = len(recorded.particle_step), len(recorded.observation_time_s)
    assert counts["/map"] == 1
    for topic in (STEP_TOPIC, "/tf", "/robot", "/pose/estimate"):
        assert counts[topic] == run.STEPS, topic
    assert counts["/particles"] == counts[PARTICLES_TOPIC] == particle_samples
    assert counts[OBSERVATION_TOPIC] == observations
    assert 0 < counts["/path/truth"] <= 31
    expected_times = [int(round(t * 1e9)) for t in recorded.time_s.tolist()]
    assert [m.log_time for m in messages[STEP_TOPIC]] == expected_times
    for topic, found in messages.items():
        times = [m.log_time for m in found]
        assert times == sorted(times), topic
        assert all(m.publish_time == m.log_time for m in found), topic


def test_foxglove_messages_carry_the_scene_in_metres(recorded, tmp_path):
    _, messages = read_channels(save(recorded, tmp_path / "run.mcap"))
    table_entity = json.loads(messages["/map"][0].data)["entities"][0]
    assert table_entity["frame_id"] == "map"
    assert table_entity["cubes"][0]["size"]["x"] == pytest.approx(2.0)  # the 200 cm table
    assert len(table_entity["lines"]) == 2  # all walls in one list, the painted line in another
    robot = json.loads(messages["/robot"][-1].data)["entities"][0]
    corners = np.array([[p["x"], p["y"]] for p in robot["lines"][0]["points"]])
    assert robot["lines"][0]["type"] == 1 and corners.shape == (4, 2)
    truth_m = recorded.true_pose[-1, :2] / 100.0
    assert np.allclose(corners.mean(axis=0), truth_m, atol=1e-6)  # rotation centre in the box centre
    assert len(robot["spheres"]) == 2 and len(robot["lines"]) == 2  # two line sensors, one ray
    tf = json.loads(messages["/tf"][-1].data)
    heading = recorded.true_pose[-1, 2]
    assert (tf["parent_frame_id"], tf["child_frame_id"]) == ("map", "base_link")
    assert tf["rotation"]["z"] == pytest.approx(math.sin(heading / 2)) and tf["translation"]["x"] == pytest.approx(truth_m[0])
    path = json.loads(messages["/path/truth"][-1].data)
    assert path["poses"][-1]["position"]["x"] == pytest.approx(truth_m[0])
    step = json.loads(messages[STEP_TOPIC][3].data)
    assert step["sensors"].keys() == {"left", "right", "front"} and step["true_pose"]["x_cm"] == recorded.true_pose[3, 0]


def test_csv_has_a_row_per_step(recorded, tmp_path, run):
    with open(save(recorded, tmp_path / "run.csv"), newline="") as stream:
        rows = list(csv.reader(stream))
    assert rows[0][:4] == ["time_s", "true_x_cm", "true_y_cm", "true_theta_rad"]
    assert rows[0][-4:] == ["left", "right", "front", "wall_contact"]
    assert len(rows) == run.STEPS + 1
    assert float(rows[-1][1]) == recorded.true_pose[-1, 0]


@pytest.mark.parametrize("make_bad, error, words", [
    (lambda tmp: tmp / "missing" / "run.mcap", FileNotFoundError, "does not exist"),
    (lambda tmp: (tmp / "afile").write_text("x") and tmp / "afile" / "run.mcap", NotADirectoryError, "not a directory"),
    (lambda tmp: tmp, IsADirectoryError, "is a directory"),
])
def test_a_bad_recording_path_fails_before_the_run(platform, tmp_path, run, make_bad, error, words):
    bad = make_bad(tmp_path)
    with pytest.raises(error, match=words) as raised:
        Recorder(run.table(), path=bad)
    assert str(bad) in str(raised.value)


def test_an_unknown_recording_format_is_refused_at_once(platform, tmp_path, run):
    with pytest.raises(ValueError, match=r"run\.txt.*\.mcap, \.npz, \.csv"):
        Recorder(run.table(), path=tmp_path / "run.txt")


def test_recorder_saves_to_the_path_it_was_given(platform, tmp_path, run):
    recorder = Recorder(run.table(), sim.RobotConfig(), run.SENSORS, path=tmp_path / "run.npz")
    run.drive(recorder, steps=10)
    assert load(recorder.save()).same_as(recorder.recording())


def test_motor_commands_read_back_what_the_hal_path_wrote(platform):
    platform.set_motor_command(0, -30)
    platform.set_motor_command(1, 250)  # clamped to 100 % on the way in
    assert platform.motor_commands() == (-30, 100, 0, 0)
    assert [platform.motor_command(port) for port in (0, 1, 7)] == [-30, 100, 0]
