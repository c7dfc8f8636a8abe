"""Recording files: what a cut, foreign or newer file gives, drop counting, and the plot channels."""

from __future__ import annotations

import json
import re
from pathlib import Path

import numpy as np
import pytest

from kestrix import hal
from kestrix.replay import Call, RecordingError, read_recording, record
from kestrix.replay.files import EVENTS_TOPIC, METADATA_NAME


def small_recording(path: Path, reads: int = 20, **options) -> Path:
    """Motor writes and analog reads on the hal with no simulator behind it (reads give 512)."""
    with record(path, **options):
        motor = hal.Motor(0)
        for i in range(reads):
            motor.set_speed(i - 10)
            hal.read_analog(i % 6)
    return path


def test_a_clean_recording_reads_back_call_for_call(tmp_path: Path) -> None:
    recording = read_recording(small_recording(tmp_path / "small.mcap"))
    assert recording.complete and recording.dropped == 0 and len(recording.events) == 40
    writes = recording.of_call(Call.MOTOR_WRITE, 0)
    assert writes["values"][:, 0].tolist() == list(range(-10, 10))
    reads = recording.of_call(Call.ANALOG_READ)
    assert reads["port"].tolist() == [i % 6 for i in range(20)]
    assert set(reads["values"][:, 0].tolist()) == {512.0}


def test_plot_channels_carry_every_call_as_json(tmp_path: Path) -> None:
    from mcap.reader import make_reader

    path = small_recording(tmp_path / "plots.mcap", reads=6)
    with open(path, "rb") as stream:
        messages = [(channel.topic, message) for _, channel, message in make_reader(stream).iter_messages()]
    by_topic: dict[str, list[dict]] = {}
    for topic, message in messages:
        if topic != EVENTS_TOPIC:
            by_topic.setdefault(topic, []).append(json.loads(message.data))
    assert [m["percent"] for m in by_topic["/hal/motor/0"]] == [-10, -9, -8, -7, -6, -5]
    assert by_topic["/hal/motor/0"][0] == {"percent": -10, "direction": 1, "duty": 40}
    assert all(by_topic[f"/hal/analog/{port}"] == [{"value": 512}] for port in range(6))


def test_a_tiny_buffer_drops_calls_and_the_file_counts_them(tmp_path: Path) -> None:
    path = tmp_path / "tiny.mcap"
    with record(path, capacity_events=4, chunk_s=0.2) as session:
        for _ in range(2000):
            hal.read_analog(0)
        dropped_while_running = session.dropped
    recording = read_recording(path)
    assert session.capacity_events == 4 and session.buffer_bytes == 4 * 48
    assert dropped_while_running > 0
    assert recording.dropped == session.dropped == 2000 - len(recording.events)
    # Each dropped call leaves a gap in the sequence numbers of those kept.
    gaps = np.diff(np.concatenate([[-1], recording.events["sequence"].astype(np.int64), [2000]])) - 1
    assert gaps.sum() == recording.dropped


def cut(source: Path, target: Path, size: int) -> Path:
    target.write_bytes(source.read_bytes()[:size])
    return target


def test_a_file_cut_short_names_itself_and_reads_with_allow_incomplete(tmp_path: Path) -> None:
    whole = small_recording(tmp_path / "whole.mcap", reads=200)
    size = whole.stat().st_size
    for fraction in (0.5, 0.8, 0.97):
        part = cut(whole, tmp_path / f"cut{fraction}.mcap", int(size * fraction))
        with pytest.raises(RecordingError, match=rf"{part.name}: the recording ends without its closing records "
                                                 r"after \d+ calls"):
            read_recording(part)
        partial = read_recording(part, allow_incomplete=True)
        assert not partial.complete
        full = read_recording(whole).events
        assert partial.events.tobytes() == full[:len(partial.events)].tobytes()


def newer_format(path: Path) -> Path:
    from mcap.writer import Writer

    with open(path, "wb") as stream:
        writer = Writer(stream)
        writer.start()
        writer.add_metadata(METADATA_NAME, {"format": "2", "event_size": "40"})
        writer.finish()
    return path


def foreign_mcap(path: Path) -> Path:
    from mcap.writer import Writer

    with open(path, "wb") as stream:
        writer = Writer(stream)
        writer.start()
        channel = writer.register_channel("/chatter", "json", 0)
        writer.add_message(channel, log_time=1, data=b"{}", publish_time=1)
        writer.finish()
    return path


@pytest.mark.parametrize(("make", "message"), [
    (lambda p: (p.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(100)), p)[1], "not an MCAP file"),
    (lambda p: (p.write_bytes(b""), p)[1], r"not an MCAP file \(an empty file\)"),
    (lambda p: cut(small_recording(p.with_suffix(".whole")), p, 20), "ends before its recording metadata"),
    (foreign_mcap, "an MCAP file, but not a kestrix robot recording"),
    (newer_format, "of format 2, newer than this kestrix reads"),
    (lambda p: p, "cannot open the recording"),
], ids=["png", "empty", "cut-in-header", "foreign-mcap", "newer-format", "missing"])
def test_what_is_not_a_readable_recording_gives_a_clear_error(tmp_path: Path, make, message: str) -> None:
    path = make(tmp_path / "bad.mcap")
    with pytest.raises(RecordingError, match=rf"^{re.escape(str(path))}: .*{message}"):
        read_recording(path, allow_incomplete=True)


@pytest.mark.parametrize(("options", "message"), [
    ({"capacity_events": 1}, "capacity_events must be a whole number of at least 2, got 1"),
    ({"capacity_events": 2.5}, "capacity_events must be a whole number of at least 2, got 2.5"),
    ({"chunk_s": 0.5}, r"chunk_s must be above 0 and at most 0.2 seconds, got 0.5"),
    ({"chunk_s": 0}, r"chunk_s must be above 0 and at most 0.2 seconds, got 0"),
])
def test_bad_recording_options_name_the_value(tmp_path: Path, options: dict, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        with record(tmp_path / "never.mcap", **options):
            pass


def test_one_recording_at_a_time(tmp_path: Path) -> None:
    with record(tmp_path / "first.mcap"):
        with pytest.raises(RuntimeError, match="another recording or replay is running"):
            with record(tmp_path / "second.mcap"):
                pass
        hal.read_analog(1)
    assert len(read_recording(tmp_path / "first.mcap").events) == 1
