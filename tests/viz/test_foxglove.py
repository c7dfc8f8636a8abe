"""Recordings written with foxglove-sdk: Foxglove's messages as the SDK defines them, our channels in metres."""

from __future__ import annotations

import math
import subprocess
import sys
import textwrap

import jsonschema
import numpy as np
import pytest
from google.protobuf import descriptor_pb2, descriptor_pool, message_factory, unknown_fields

from kestrix import sim
from kestrix.viz import Recorder, load, save
from kestrix.viz.channels import FOXGLOVE_TOPICS, OWN_TOPICS, SCHEMAS
from mcap_reading import read_channels as read_all

foxglove_messages = pytest.importorskip("foxglove.messages")


def sdk_class(schema_name: str):
    """The Protobuf class of a Foxglove schema, built from the definition the SDK itself ships."""
    sdk_schema = getattr(foxglove_messages, schema_name.removeprefix("foxglove.")).get_schema()
    files = descriptor_pb2.FileDescriptorSet.FromString(sdk_schema.data)
    pool = descriptor_pool.DescriptorPool()
    for file in files.file:
        pool.Add(file)
    return sdk_schema, message_factory.GetMessageClass(pool.FindMessageTypeByName(schema_name))


@pytest.fixture
def written(recorded, tmp_path):
    return read_all(save(recorded, tmp_path / "run.mcap", encoding="protobuf"))


def test_every_foxglove_message_decodes_with_the_sdk_definitions(written):
    channels, messages = written
    assert set(channels) == set(FOXGLOVE_TOPICS) | set(OWN_TOPICS)
    counts = {}
    for topic, type_name in FOXGLOVE_TOPICS.items():
        schema, channel = channels[topic]
        sdk_schema, message_class = sdk_class(f"foxglove.{type_name}")
        assert (schema.name, schema.encoding, channel.message_encoding) == (f"foxglove.{type_name}", "protobuf", "protobuf")
        assert schema.data == sdk_schema.data, topic
        for message in messages[topic]:
            decoded = message_class.FromString(message.data)
            assert len(unknown_fields.UnknownFieldSet(decoded)) == 0, topic
            stamps = [e.timestamp for e in decoded.entities] if type_name == "SceneUpdate" else [decoded.timestamp]
            assert [s.seconds * 10**9 + s.nanos for s in stamps] == [message.log_time] * len(stamps), topic
            counts[topic] = counts.get(topic, 0) + 1
    assert counts["/tf"] == counts["/robot"] == 150 and counts["/map"] == 1
    assert set(counts) == set(FOXGLOVE_TOPICS)  # every channel has messages, and all of them decoded


def test_own_channels_follow_their_schemas(written):
    channels, messages = written
    for topic, schema_name in OWN_TOPICS.items():
        schema, channel = channels[topic]
        assert (schema.name, schema.encoding, channel.message_encoding) == (schema_name, "jsonschema", "json")
        validator = jsonschema.Draft202012Validator(SCHEMAS[schema_name])
        assert messages[topic], topic
        for message in messages[topic]:
            validator.validate(__import__("json").loads(message.data))


UNITS = ("_m", "_rad", "_s", "_percent")
UNITLESS = {"step", "weight", "kind", "detected", "wall_contact", "sensors", "sigma", "surface", "true_pose",
            "estimate", "pose"}


def number_fields(schema, name=""):
    """(name, schema) of every numeric field of a JSON schema, arrays and objects followed."""
    kinds = schema.get("type")
    kinds = kinds if isinstance(kinds, list) else [kinds]
    if "object" in kinds:
        for key, inner in schema.get("properties", {}).items():
            yield from number_fields(inner, key)
    elif "array" in kinds:
        yield from number_fields(schema["items"], name)
    elif "number" in kinds:
        yield name, schema


@pytest.mark.parametrize("schema_name", sorted(SCHEMAS))
def test_every_quantity_of_our_channels_names_its_unit_and_lengths_are_metres(schema_name):
    for name, field in number_fields(SCHEMAS[schema_name]):
        assert name.endswith(UNITS) or name in UNITLESS, name
        assert not name.endswith("_cm"), name  # one unit for lengths on every channel: metres
        assert field.get("description"), name


def decode(written, topic):
    channels, messages = written
    schema, _ = channels[topic]
    _, message_class = sdk_class(schema.name)
    return [message_class.FromString(m.data) for m in messages[topic]]


def test_the_scene_is_in_metres_where_the_run_is(recorded, written):
    (table,) = decode(written, "/map")[0].entities
    assert table.cubes[0].size.x == pytest.approx(2.0) and table.cubes[0].size.y == pytest.approx(1.0)
    truth_m = recorded.true_pose[:, :2] / 100.0
    transforms = decode(written, "/tf")
    assert [(t.parent_frame_id, t.child_frame_id) for t in transforms[:1]] == [("map", "base_link")]
    assert np.allclose([[t.translation.x, t.translation.y] for t in transforms], truth_m)
    heading = recorded.true_pose[-1, 2]
    assert transforms[-1].rotation.z == pytest.approx(math.sin(heading / 2))
    robot = decode(written, "/robot")[-1].entities[0]
    corners = np.array([[p.x, p.y] for p in robot.lines[0].points])
    assert corners.shape == (4, 2) and np.allclose(corners.mean(axis=0), truth_m[-1], atol=1e-6)
    estimates = decode(written, "/pose/estimate")
    assert np.allclose([[e.pose.position.x, e.pose.position.y] for e in estimates], recorded.estimate[:, :2])
    steps = [__import__("json").loads(m.data) for m in written[1]["/kestrix/step"]]
    assert steps[-1]["true_pose"]["x_m"] == pytest.approx(truth_m[-1, 0])
    error = np.hypot(*(recorded.estimate[-1, :2] - truth_m[-1]))
    assert steps[-1]["estimate_error_m"] == pytest.approx(error)


def test_protobuf_recordings_round_trip_exactly(recorded, tmp_path):
    again = load(save(recorded, tmp_path / "run.mcap", encoding="protobuf"))
    assert again.same_as(recorded)


def test_nan_estimates_and_unmeasured_axes_survive(platform, tmp_path, run):
    recorder = Recorder(run.table(), sim.RobotConfig(), run.SENSORS[:1], path=tmp_path / "run.mcap", encoding="protobuf")
    run.drive(recorder, steps=30)
    again = load(recorder.save())
    assert again.same_as(recorder.recording())
    assert np.isnan(again.estimate).all() and np.isinf(again.observation_sigma[:, 2]).all()


def test_an_unknown_encoding_is_refused_before_the_run(platform, tmp_path, run):
    with pytest.raises(ValueError, match="encoding must be one of json, protobuf, got 'yaml'"):
        Recorder(run.table(), path=tmp_path / "run.mcap", encoding="yaml")


def run_python(code: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)


def test_the_core_never_imports_the_sdk():
    done = run_python("""
        import sys
        import kestrix, kestrix.sim, kestrix.viz, kestrix.testing
        from kestrix import viz
        viz.Recorder, viz.save, viz.load
        print(sorted(name for name in sys.modules if name == "foxglove" or name.startswith("foxglove.")))
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[]"


def test_a_missing_sdk_is_named_before_the_run(tmp_path):
    done = run_python(f"""
        import sys
        sys.modules["foxglove"] = None
        from kestrix import sim, viz
        try:
            viz.Recorder(sim.WorldMap(100.0, 100.0, []), path={str(tmp_path / 'run.mcap')!r}, encoding="protobuf")
        except viz.MissingExtraError as error:
            print(error)
    """)
    assert done.returncode == 0, done.stderr
    assert "'foxglove-sdk'" in done.stdout and "kestrix[viz]" in done.stdout
