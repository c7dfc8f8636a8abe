"""Loading refuses damaged or inconsistent recordings with RecordingError naming the file, and reads old ones."""

from __future__ import annotations

import json
import re
import subprocess
import sys
import warnings
from pathlib import Path

import numpy as np
import pytest
from mcap.reader import make_reader
from mcap.writer import Writer

from kestrix.viz import Recording, RecordingError, load, save

DATA = Path(__file__).parent / "data"
STEP = "/kestrix/step"


def rewrite(source: Path, target: Path, *, message=None, metadata=None, extra_topic=None) -> Path:
    """A copy of an MCAP recording, well-formed as MCAP, with ``message(topic, index, decoded)`` applied to
    kestrix's JSON messages, ``metadata`` to the run's metadata, and perhaps a channel more."""
    with open(source, "rb") as stream:
        reader = make_reader(stream)
        summary = reader.get_summary()
        records = list(reader.iter_messages(log_time_order=True))
        meta = {record.name: dict(record.metadata) for record in reader.iter_metadata()}
    counts: dict[str, int] = {}
    with open(target, "wb") as stream:
        writer = Writer(stream)
        writer.start()
        schemas = {sid: writer.register_schema(s.name, s.encoding, s.data) for sid, s in summary.schemas.items()}
        channels = {cid: writer.register_channel(c.topic, c.message_encoding, schemas.get(c.schema_id, 0))
                    for cid, c in summary.channels.items()}
        extra = writer.register_channel(extra_topic, "json", 0) if extra_topic else None
        for _, channel, record in records:
            data = record.data
            if message is not None and channel.topic.startswith("/kestrix/"):
                index = counts[channel.topic] = counts.get(channel.topic, -1) + 1
                data = message(channel.topic, index, json.loads(data))
                data = data if isinstance(data, bytes) else json.dumps(data).encode()
            writer.add_message(channels[channel.id], record.log_time, data, record.publish_time)
            if extra is not None:
                writer.add_message(extra, record.log_time, b'{"wind_m_s": 3}', record.log_time)
        for name, values in meta.items():
            writer.add_metadata(name, metadata(values) if metadata and name == "kestrix.run" else values)
        writer.finish()
    return target


def on(topic: str, index: int, change):
    """A ``message`` hook for rewrite(): ``change`` applied to one message of one topic."""
    return lambda found, k, decoded: change(decoded) if (found, k) == (topic, index) else decoded


def changed(key, value):
    def change(message):
        message[key] = value
        return message

    return change


def deeply_nested(decoded):
    return b'{"time_s": ' + b"[" * 100_000 + b"]" * 100_000 + b"}"


def metadata_with(key, value):
    return lambda meta: {**meta, key: value}


BAD_CONTENTS = [
    pytest.param(dict(message=on(STEP, 2, changed("motor_percent", [10**30, 0, 0, 0]))), id="motor command beyond any integer"),
    pytest.param(dict(message=on(STEP, 2, deeply_nested)), id="nesting deeper than the parser goes"),
    pytest.param(dict(message=on(STEP, 2, changed("time_s", "soon"))), id="a time that is not a number"),
    pytest.param(dict(message=on(STEP, 2, changed("motor_percent", [1, 2]))), id="two motors instead of four"),
    pytest.param(dict(message=on(STEP, 2, changed("sensors", {}))), id="sensor readings missing"),
    pytest.param(dict(message=on(STEP, 2, changed("time_s", None))), id="a time that is null"),
    pytest.param(dict(metadata=metadata_with("sensors", "[{}]")), id="a sensor without a port"),
    pytest.param(dict(metadata=metadata_with("footprint", "[18, 18]")), id="a footprint of two numbers"),
    pytest.param(dict(metadata=metadata_with("map_segments", "[[0, 1, 2]]")), id="a map segment of three numbers"),
    pytest.param(dict(metadata=metadata_with("format", "one")), id="an unknown format"),
    pytest.param(dict(message=on("/kestrix/particles", 0, changed("step", 10_000))), id="particles of a step not recorded"),
    pytest.param(dict(message=on("/kestrix/observation", 0, changed("sigma", [0.1]))), id="an observation of one sigma"),
]


@pytest.mark.parametrize("encoding", ["json", "protobuf"])
@pytest.mark.parametrize("damage", BAD_CONTENTS)
def test_well_formed_mcap_with_bad_contents_is_refused_naming_the_file(recorded, tmp_path, encoding, damage):
    good = save(recorded, tmp_path / "good.mcap", encoding=encoding)
    bad = rewrite(good, tmp_path / "bad.mcap", **damage)
    with pytest.raises(RecordingError, match=re.escape(str(bad))):
        load(bad)


def inconsistent(recording: Recording, **arrays) -> dict:
    return {**recording.arrays(), **arrays}


NPZ_FAULTS = [
    pytest.param(lambda r: inconsistent(r, particle_offset=r.particle_offset + 1), "particle_offset",
                 id="particle offsets past the particles"),
    pytest.param(lambda r: inconsistent(r, particle_step=r.particle_step + 10_000), "particle_step",
                 id="particles of steps not recorded"),
    pytest.param(lambda r: inconsistent(r, sensor_reading=r.sensor_reading[:, :2]), "rows or columns",
                 id="fewer sensor columns than sensors"),
    pytest.param(lambda r: inconsistent(r, true_pose=r.true_pose[:, :2]), "rows or columns",
                 id="poses of two numbers"),
    pytest.param(lambda r: inconsistent(r, time_s=r.time_s[:-1]), "rows or columns", id="one time short"),
    pytest.param(lambda r: inconsistent(r, surface_offset=r.surface_offset[::-1]), "surface_offset",
                 id="surface offsets backwards"),
    pytest.param(lambda r: inconsistent(r, sensor_kind=r.sensor_kind + 7), "sensor_kind", id="unknown sensor kind"),
    pytest.param(lambda r: inconsistent(r, time_s=np.full_like(r.time_s, np.nan)), "time_s", id="times not numbers"),
    pytest.param(lambda r: inconsistent(r, motor_percent=r.motor_percent.astype(float)), "integers",
                 id="motor commands as floats"),
]


@pytest.mark.parametrize("make, words", NPZ_FAULTS)
def test_inconsistent_npz_arrays_are_refused_on_loading(recorded, tmp_path, make, words):
    bad = tmp_path / "bad.npz"
    np.savez(bad, **make(recorded))
    with pytest.raises(RecordingError, match=re.escape(str(bad)) + ".*" + words):
        load(bad)


def test_the_cli_names_an_inconsistent_npz_instead_of_an_index_error(recorded, tmp_path):
    bad = tmp_path / "bad.npz"
    np.savez(bad, **inconsistent(recorded, particle_step=recorded.particle_step + 10_000))
    done = subprocess.run([sys.executable, "-m", "kestrix.viz", str(bad), "--png", str(tmp_path / "out.png")],
                          capture_output=True, text=True, timeout=120, env={"MPLBACKEND": "Agg", **__import__("os").environ})
    assert done.returncode == 1 and str(bad) in done.stderr and "Traceback" not in done.stderr


def flips(data: bytes, count: int = 250):
    """Copies of ``data`` with one bit flipped, at positions spread over the whole file."""
    for position in np.linspace(0, len(data) - 1, min(count, len(data))).astype(int).tolist():
        damaged = bytearray(data)
        damaged[position] ^= 1 << (position % 8)
        yield position, bytes(damaged)


@pytest.mark.parametrize("suffix, encoding", [(".mcap", "json"), (".mcap", "protobuf"), (".npz", "json")])
def test_a_flipped_bit_never_loads_as_different_data(recorded, tmp_path, suffix, encoding):
    original = save(recorded, tmp_path / f"run{suffix}", encoding=encoding)
    reference = load(original)
    damaged_path = tmp_path / f"damaged{suffix}"
    silent = []
    for position, data in flips(original.read_bytes()):
        damaged_path.write_bytes(data)
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                again = load(damaged_path)
        except RecordingError as error:
            assert str(damaged_path) in str(error)
            continue
        if not (again.same_as(reference) and again.meta == reference.meta):
            silent.append(position)
    assert silent == []


def test_a_recording_of_the_json_format_written_before_still_loads():
    from_mcap, from_npz = load(DATA / "format1_run.mcap"), load(DATA / "format1_run.npz")
    assert from_mcap.same_as(from_npz)
    assert from_mcap.steps == 100 and from_mcap.time_s[-1] == pytest.approx(2.0)
    assert from_mcap.sensor_name.tolist() == ["left", "right", "front"]
    assert from_mcap.true_pose[0, 0] > 20.0 and from_mcap.has_estimate and len(from_mcap.particle_step) == 3
    assert from_mcap.complete and from_mcap.meta == {}


def test_unknown_channels_of_a_newer_writer_are_skipped_with_one_warning(recorded, tmp_path):
    newer = rewrite(save(recorded, tmp_path / "run.mcap", encoding="protobuf"), tmp_path / "newer.mcap",
                    extra_topic="/kestrix/wind")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        again = load(newer)
    messages = [str(w.message) for w in caught]
    assert len(messages) == 1 and "/kestrix/wind" in messages[0] and str(newer) in messages[0]
    assert again.same_as(recorded)


def test_a_newer_format_number_reads_what_it_knows_with_a_warning(recorded, tmp_path):
    newer = rewrite(save(recorded, tmp_path / "run.mcap", encoding="protobuf"), tmp_path / "newer.mcap",
                    metadata=metadata_with("format", "3"))
    with pytest.warns(RuntimeWarning, match="format 3, newer"):
        again = load(newer)
    assert again.same_as(recorded)
