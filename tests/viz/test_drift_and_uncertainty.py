"""What a recording shows of an imperfect robot (the measured odometry beside the truth) and of the
estimate's uncertainty (the cloud's covariance, its ellipse on the scene and in the picture)."""

from __future__ import annotations

import csv
import json
import math

import jsonschema
import numpy as np
import pytest
from matplotlib.figure import Figure

from kestrix import sim
from kestrix.testing import LockstepRunner
from kestrix.viz import Recorder, load, plot_run, save
from kestrix.viz.foxglove import LINE_LOOP
from kestrix.viz.channels import ODOMETRY_SCHEMA, ODOMETRY_TOPIC, UNCERTAINTY_ENTITY
from kestrix.viz.recording import OPTIONAL_LISTING
from kestrix.viz.scene import ELLIPSE_SIGMAS, covariance_ellipse
from mcap_reading import read_schemas_and_payloads as read_channels

ENCODINGS = ["json", "protobuf"]


@pytest.fixture
def imperfect(platform):
    """The mock platform's robot with harsh imperfections (seed 5); ideal again afterwards."""
    sim.mock.set_imperfections(sim.Imperfections.harsh(), 5)
    yield sim.mock
    sim.mock.set_imperfections(sim.Imperfections.ideal(), 0)


def drive_reading_odometry(recorder: Recorder, drive) -> np.ndarray:
    """``drive``'s run, reading the odometry's pose after every tick as the recorder samples it."""
    measured = []
    sample = recorder.sample

    def sample_and_read(time_s: float) -> None:
        odometry = sim.mock.odometry_pose()
        measured.append((odometry.x, odometry.y, odometry.theta))
        sample(time_s)

    recorder.sample = sample_and_read
    drive(recorder)
    return np.array(measured)


@pytest.fixture
def drifting(imperfect, service, run):
    recorder = Recorder(run.table(), sim.RobotConfig(), run.SENSORS, service, particles_every=10, max_particles=32)
    measured = drive_reading_odometry(recorder, run.drive)
    return recorder.recording(), measured


def test_the_measured_odometry_is_recorded_beside_the_truth_by_hand(drifting, run):
    recording, measured = drifting
    assert recording.odometry_pose.shape == (run.STEPS, 3)
    assert np.array_equal(recording.odometry_pose, measured)
    drift = np.hypot(*(recording.odometry_pose[:, :2] - recording.true_pose[:, :2]).T)
    assert drift[-1] > 0.1  # cm: harsh slip and scale errors show after 3 s
    assert "imperfections" in recording.meta


def test_the_measured_odometry_is_the_runs_own_as_a_runner_callback(imperfect, run):
    recorder = Recorder(run.table(), sim.RobotConfig(), run.SENSORS)

    steps = iter(range(10_000))

    def program() -> None:
        sim.mock.set_motor_command(0, 60)
        sim.mock.set_motor_command(1, 40 if next(steps) > 50 else 60)

    done = LockstepRunner(dt_s=run.DT_S).run(program, 2.0, callbacks=[recorder])
    recording = recorder.recording(done)
    assert np.array_equal(recording.odometry_pose, done.odometry_pose[1:])
    assert not np.array_equal(recording.odometry_pose, recording.true_pose)


def test_an_ideal_run_records_no_odometry_and_writes_what_it_always_wrote(platform, tmp_path, run):
    recorder = Recorder(run.table(), sim.RobotConfig(), run.SENSORS)
    run.drive(recorder, 40)
    recording = recorder.recording()
    assert not recording.has_odometry and not recording.has_covariance
    for encoding in ENCODINGS:
        channels, _ = read_channels(save(recording, tmp_path / f"{encoding}.mcap", encoding=encoding))
        assert ODOMETRY_TOPIC not in channels and "kestrix.Odometry" not in {s.name for s in channels.values()}
    with np.load(save(recording, tmp_path / "run.npz")) as data:
        assert not {"odometry_pose", "particle_covariance", OPTIONAL_LISTING} & set(data.files)
    with open(save(recording, tmp_path / "run.csv")) as stream:
        assert not any(name.startswith("odom_") for name in next(csv.reader(stream)))


@pytest.mark.parametrize("name, encoding", [("run.mcap", "json"), ("run.mcap", "protobuf"), ("run.npz", "json")])
def test_odometry_and_covariance_come_back_exactly(drifting, tmp_path, name, encoding):
    recording, _ = drifting
    assert recording.has_odometry and recording.has_covariance
    again = load(save(recording, tmp_path / name, encoding=encoding))
    assert again.same_as(recording)
    assert np.array_equal(again.odometry_pose, recording.odometry_pose)
    assert np.array_equal(again.particle_covariance, recording.particle_covariance)


def test_a_npz_whose_listed_array_is_gone_is_refused(drifting, tmp_path):
    recording, _ = drifting
    arrays = recording.arrays()
    del arrays["odometry_pose"]
    bad = tmp_path / "bad.npz"
    np.savez(bad, **arrays, **{OPTIONAL_LISTING: np.array(["odometry_pose", "particle_covariance"])})
    with pytest.raises(ValueError, match="odometry_pose"):
        load(bad)


def test_the_csv_has_the_measured_pose_last(drifting, tmp_path):
    recording, _ = drifting
    with open(save(recording, tmp_path / "run.csv")) as stream:
        rows = list(csv.reader(stream))
    assert rows[0][-3:] == ["odom_x_cm", "odom_y_cm", "odom_theta_rad"]
    assert np.array_equal(np.array([row[-3:] for row in rows[1:]], dtype=float), recording.odometry_pose)


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_the_odometry_channel_is_in_metres_with_its_drift(drifting, tmp_path, encoding):
    recording, _ = drifting
    channels, messages = read_channels(save(recording, tmp_path / "run.mcap", encoding=encoding))
    assert (channels[ODOMETRY_TOPIC].name, channels[ODOMETRY_TOPIC].encoding) == ("kestrix.Odometry", "jsonschema")
    assert json.loads(channels[ODOMETRY_TOPIC].data) == ODOMETRY_SCHEMA
    records = [json.loads(data) for data in messages[ODOMETRY_TOPIC]]
    validator = jsonschema.Draft202012Validator(ODOMETRY_SCHEMA)
    for record in records:
        validator.validate(record)
    measured = np.array([[r["measured_pose"][k] for k in ("x_m", "y_m", "heading_rad")] for r in records])
    truth = np.array([[r["true_pose"][k] for k in ("x_m", "y_m", "heading_rad")] for r in records])
    assert np.allclose(measured[:, :2], recording.odometry_pose[:, :2] / 100.0, rtol=0, atol=1e-12)
    assert np.allclose(truth[:, :2], recording.true_pose[:, :2] / 100.0, rtol=0, atol=1e-12)
    drift = np.hypot(*(measured[:, :2] - truth[:, :2]).T)
    assert np.allclose([r["position_drift_m"] for r in records], drift, rtol=0, atol=1e-12)
    turned = np.remainder(recording.odometry_pose[:, 2] - recording.true_pose[:, 2] + np.pi, 2 * np.pi) - np.pi
    assert np.allclose([r["heading_drift_rad"] for r in records], turned, rtol=0, atol=1e-9)


def test_each_particle_sample_carries_the_services_covariance(platform, service, run):
    recorder = Recorder(run.table(), sim.RobotConfig(), run.SENSORS, service, particles_every=10, max_particles=32)
    expected = {}
    sample = recorder.sample

    def sample_reading_confidence(time_s: float) -> None:
        expected[recorder.steps] = service.confidence().covariance  # as the recorder samples this step
        sample(time_s)

    recorder.sample = sample_reading_confidence
    run.drive(recorder)
    recording = recorder.recording()
    assert len(recording.particle_step) > 5
    assert recording.particle_covariance.shape == (len(recording.particle_step), 3, 3)
    assert np.array_equal(recording.particle_covariance,
                          np.array([expected[step] for step in recording.particle_step.tolist()]))
    assert (recording.particle_covariance[:, [0, 1, 2], [0, 1, 2]] > 0).all()


COVARIANCES = [
    pytest.param(np.diag([4e-4, 1e-4]), id="along the axes"),
    pytest.param(np.array([[3e-4, 2e-4], [2e-4, 3e-4]]), id="turned by 45 degrees"),
    pytest.param(np.array([[1e-2, -4e-3], [-4e-3, 2e-3]]), id="long and leaning"),
]


@pytest.mark.parametrize("covariance", COVARIANCES)
def test_the_ellipse_lies_on_the_covariances_two_sigma_contour(covariance):
    centre = np.array([0.7, 0.3])
    points = covariance_ellipse(centre, covariance)
    offsets = points - centre
    mahalanobis = np.einsum("ni,ij,nj->n", offsets, np.linalg.inv(covariance), offsets)
    assert np.allclose(mahalanobis, ELLIPSE_SIGMAS ** 2)
    radii = np.hypot(*offsets.T)
    values = np.linalg.eigvalsh(covariance)
    assert radii.max() == pytest.approx(ELLIPSE_SIGMAS * math.sqrt(values[1]))
    assert radii.min() == pytest.approx(ELLIPSE_SIGMAS * math.sqrt(values[0]))


def test_a_collapsed_cloud_draws_its_ellipse_as_a_point():
    assert np.array_equal(covariance_ellipse(np.array([1.0, 2.0]), np.zeros((2, 2))), np.tile([1.0, 2.0], (48, 1)))


def ellipses_in_scene(recording, tmp_path, encoding):
    """(step, points (N, 2) m) of each uncertainty entity on /robot, and the number of /robot messages."""
    channels, messages = read_channels(save(recording, tmp_path / f"{encoding}.mcap", encoding=encoding))
    if encoding == "json":
        scenes = [json.loads(data)["entities"] for data in messages["/robot"]]
        found = [[(e["lines"][0]["type"], [(p["x"], p["y"]) for p in e["lines"][0]["points"]])
                  for e in entities if e["id"] == UNCERTAINTY_ENTITY] for entities in scenes]
    else:
        from foxglove.messages import LinePrimitiveLineType, SceneUpdate  # noqa: F401 (the schema's classes)
        from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

        files = descriptor_pb2.FileDescriptorSet.FromString(channels["/robot"].data)
        pool = descriptor_pool.DescriptorPool()
        for file in files.file:
            pool.Add(file)
        update = message_factory.GetMessageClass(pool.FindMessageTypeByName("foxglove.SceneUpdate"))
        scenes = [update.FromString(data).entities for data in messages["/robot"]]
        found = [[(e.lines[0].type, [(p.x, p.y) for p in e.lines[0].points])
                  for e in entities if e.id == UNCERTAINTY_ENTITY] for entities in scenes]
    assert all(entities[0] != UNCERTAINTY_ENTITY for entities in scenes)
    return [(step, kind, np.array(points)) for step, ellipses in enumerate(found) for kind, points in ellipses], len(scenes)


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_the_scene_shows_the_estimates_ellipse_at_each_sample(recorded, tmp_path, encoding):
    ellipses, scenes = ellipses_in_scene(recorded, tmp_path, encoding)
    assert scenes == recorded.steps  # one /robot message per step, as before
    assert [step for step, *_ in ellipses] == recorded.particle_step.tolist()
    for (step, kind, points), covariance in zip(ellipses, recorded.particle_covariance):
        assert kind == LINE_LOOP
        offsets = points - recorded.estimate[step, :2]
        radii = np.hypot(*offsets.T)
        values = np.linalg.eigvalsh(covariance[:2, :2])
        assert radii.max() == pytest.approx(ELLIPSE_SIGMAS * math.sqrt(values[1]), rel=1e-6)
        assert radii.min() == pytest.approx(ELLIPSE_SIGMAS * math.sqrt(values[0]), rel=1e-6)


def test_the_picture_draws_the_odometry_path_and_the_ellipses(drifting):
    recording, _ = drifting
    axes = plot_run(recording, Figure().add_subplot())
    lines = {line.get_label(): line for line in axes.get_lines()}
    odometry = lines["odometry (measured)"]
    assert np.array_equal(np.column_stack(odometry.get_data()), recording.odometry_pose[:, :2])
    assert odometry.get_linestyle() not in ("-", "None")
    assert "estimate, 2-sigma ellipse" in lines
    ideal_axes = plot_run(recording_without_extras(recording), Figure().add_subplot())
    assert not {"odometry (measured)", "estimate, 2-sigma ellipse"} & {line.get_label() for line in ideal_axes.get_lines()}


def recording_without_extras(recording):
    from kestrix.viz import Recording

    arrays = recording.arrays()
    del arrays["odometry_pose"], arrays["particle_covariance"]
    return Recording(**arrays)


@pytest.mark.parametrize("true_heading, measured_heading, drift", [
    (0.1, 0.25, 0.15), (3.1, -3.1, 2 * math.pi - 6.2), (-3.1, 3.1, 6.2 - 2 * math.pi), (0.0, 4 * math.pi + 0.05, 0.05),
])
def test_the_heading_drift_is_the_short_way_round(circling, true_heading, measured_heading, drift):
    from kestrix.viz.channels import json_number, odometry_record

    recording = circling(0.02)
    recording.true_pose[0, 2] = true_heading
    recording.odometry_pose = recording.true_pose + np.array([3.0, -4.0, 0.0])
    recording.odometry_pose[0, 2] = measured_heading
    record = odometry_record(recording, 0, json_number)
    assert record["heading_drift_rad"] == pytest.approx(drift, abs=1e-12)
    assert record["position_drift_m"] == pytest.approx(0.05)


def test_a_run_that_raises_keeps_the_odometry_it_measured(imperfect, run, tmp_path):
    steps = iter(range(10_000))

    def program() -> None:
        sim.mock.set_motor_command(0, 70)
        sim.mock.set_motor_command(1, 50)
        if next(steps) == 60:
            raise RuntimeError("the program gave up")

    runner = LockstepRunner(dt_s=run.DT_S)
    with pytest.raises(RuntimeError, match="gave up"):
        with Recorder(run.table(), sim.RobotConfig(), run.SENSORS, path=tmp_path / "failed.npz") as recorder:
            runner.run(program, 2.0, callbacks=[recorder])
    saved = load(tmp_path / "failed.npz")
    assert not saved.complete and saved.has_odometry
    recorded = np.isfinite(saved.odometry_pose).all(axis=1)
    assert recorded.sum() >= 59
    drift = np.hypot(*(saved.odometry_pose[recorded, :2] - saved.true_pose[recorded, :2]).T)
    assert drift.max() > 0.0
