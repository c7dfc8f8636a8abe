"""Robot recordings as MCAP files: written chunk by chunk so that a file cut short still reads.

A recording holds, in this order:

- the metadata record ``kestrix.hal_recording`` (format, record size, buffer size, clock, and
  whatever the caller adds, such as a seed), written before any message;
- per chunk drained from the native buffer (every ``chunk_s``, 0.1 s by default): one message on
  ``/hal/events`` with the chunk's records as bytes (40 per record, see ``events``), the exact
  data a replay uses; one JSON message per record on its plot channel (``/hal/analog/<port>``,
  ``/hal/motor/<port>``, ``/hal/odometry``, ...), for Foxglove's plots; and, when calls were
  dropped since the last chunk, a JSON message on ``/hal/drops`` with the running count;
- at a clean end, the metadata record ``kestrix.hal_recording.end`` (calls taped and dropped)
  and MCAP's footer.

A recording of several robots (``record(path, robots=...)``) holds each robot's channels under
``/robots/<name>``, as a simulated arena's recording does: ``/robots/<name>/hal/events``,
``/robots/<name>/hal/analog/<port>``, ``/robots/<name>/localization/observation``,
``/robots/<name>/hal/drops``, ...; its metadata names the robots (``robots``, a JSON list in the
order given), and the end record counts each robot's calls (``taped_by_robot``,
``dropped_by_robot``, JSON objects). A recording of one robot is written exactly as above, with
that robot's name as ``robot`` in the metadata when it was given one.

Messages are not grouped into MCAP chunks: every message is written and flushed as it comes, so
a process killed while recording leaves a file that ends inside at most the last message.
Timestamps are the recording's monotonic time in nanoseconds.
"""

from __future__ import annotations

import json
import math
import os
from collections.abc import Iterator, Mapping, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import IO, Any

import numpy as np

from kestrix.replay import events
from kestrix.replay.events import EVENT_DTYPE, Call

FORMAT_VERSION = 1
METADATA_NAME = "kestrix.hal_recording"
END_METADATA_NAME = "kestrix.hal_recording.end"
EVENTS_TOPIC = "/hal/events"
DROPS_TOPIC = "/hal/drops"
EVENTS_ENCODING = "kestrix.hal_events"
ROBOTS_KEY = "robots"
"""Metadata key of a recording of several robots: their names as a JSON list."""
ROBOT_KEY = "robot"
"""Metadata key of a recording of one robot that was given a name."""
ROBOTS_PREFIX = "/robots/"


def robot_topic(topic: str, robot: str | None) -> str:
    """The channel ``topic`` of ``robot`` in a recording of several robots (None: of the only robot),
    named as in a simulated arena's recording."""
    return topic if robot is None else f"{ROBOTS_PREFIX}{robot}{topic}"


class RecordingError(ValueError):
    """A file that is not a readable robot recording; the message names the file and the fault."""


def _require_mcap(what: str) -> Any:
    try:
        import mcap.writer  # noqa: F401 - the package's submodules load on first use
        import mcap.stream_reader  # noqa: F401
        import mcap.exceptions  # noqa: F401
        import mcap.records  # noqa: F401
    except ImportError as error:
        raise ImportError(f"{what} needs the mcap package: pip install 'kestrix[viz]'") from error
    import mcap

    return mcap


class RecordingWriter:
    """Writes one recording; not thread-safe (one writer thread calls it)."""

    def __init__(self, path: str | os.PathLike[str], metadata: dict[str, str], *, plot_channels: bool = True,
                 robots: Sequence[str] = ()) -> None:
        """``robots``: the names of several robots, each written under ``/robots/<name>``; empty for one robot."""
        mcap = _require_mcap("Recording the hal")
        self.path = Path(path)
        self._file: IO[bytes] = open(self.path, "wb")
        self._writer = mcap.writer.Writer(self._file, use_chunking=False, compression=mcap.writer.CompressionType.NONE,
                                          enable_crcs=True)
        self._writer.start(profile="", library="kestrix.replay")
        named = {ROBOTS_KEY: json.dumps(list(robots))} if robots else {}
        self._writer.add_metadata(METADATA_NAME, {"format": str(FORMAT_VERSION), **metadata, **named})
        self._channels: dict[str, int] = {}
        self._json_schema = self._writer.register_schema("kestrix.HalValues", "jsonschema", json.dumps(
            {"type": "object", "description": "The values of one hal call, units in the names"}).encode())
        keys: Sequence[str | None] = robots or (None,)
        self._events_channels = {robot: self._writer.register_channel(robot_topic(EVENTS_TOPIC, robot),
                                                                      EVENTS_ENCODING, 0) for robot in keys}
        self._flush()
        self._dropped = dict.fromkeys(keys, 0)
        self._plot_channels = plot_channels
        self._plot_channels_of: dict[tuple[str | None, int, int], tuple[int, str, int] | None] = {}

    def _channel(self, topic: str) -> int:
        channel = self._channels.get(topic)
        if channel is None:
            channel = self._channels[topic] = self._writer.register_channel(topic, "json", self._json_schema)
        return channel

    def _json(self, topic: str, time_ns: int, message: dict[str, Any]) -> None:
        data = json.dumps(message, separators=(",", ":")).encode()
        self._writer.add_message(self._channel(topic), log_time=time_ns, data=data, publish_time=time_ns)

    def _plot_channel(self, robot: str | None, call: int, port: int) -> tuple[int, str, int] | None:
        """(channel, JSON template with one %r per value, values used) of a call's plot channel."""
        key = (robot, call, port)
        if key not in self._plot_channels_of:
            plotted = None
            if events.plain_singles(call):
                names = events.value_names(call)
                template = "{" + ",".join(f'"{name}":%r' for name in names) + "}"
                plotted = (self._channel(robot_topic(events.topic(call, port), robot)), template, len(names))
            self._plot_channels_of[key] = plotted
        return self._plot_channels_of[key]

    def _plot_messages(self, records: np.ndarray, robot: str | None) -> None:
        """One JSON message per record on its plot channel; the values as the doubles of their singles."""
        add = self._writer.add_message
        for time_ns, call, port, values in zip(records["time_ns"].tolist(), records["call"].tolist(),
                                               records["port"].tolist(), records["values"].tolist()):
            plotted = self._plot_channel(robot, call, port)
            if plotted is None:
                if events.known_call(call):  # with doubles: written exactly, and rarely
                    self._json(robot_topic(events.topic(call, port), robot), time_ns,
                               events.named_values(call, np.asarray(values, dtype="<f4")))
                continue
            channel, template, used = plotted
            shown = values[:used]
            text = template % tuple(shown) if all(map(math.isfinite, shown)) else json.dumps(
                {name: events.json_number(v) for name, v in zip(events.value_names(call), shown)})
            add(channel, log_time=time_ns, data=text.encode(), publish_time=time_ns)

    def write_chunk(self, data: bytes, dropped: int, robot: str | None = None) -> None:
        """One drained chunk (whole records as bytes) of ``robot`` (None: of the only robot) and its
        drop count so far; flushed to the system."""
        records = events.records_of(data)
        if len(records):
            last_ns = int(records["time_ns"][-1])
            self._writer.add_message(self._events_channels[robot], log_time=last_ns, data=data, publish_time=last_ns)
            self._flush()  # what a replay needs reaches the file before the plot messages are built
        if len(records) and self._plot_channels:
            self._plot_messages(records, robot)
        if dropped != self._dropped[robot]:
            self._dropped[robot] = dropped
            stamp = int(records["time_ns"][-1]) if len(records) else 0
            self._json(robot_topic(DROPS_TOPIC, robot), stamp, {"dropped": dropped})
        self._flush()

    def close(self, taped: int, dropped: int, by_robot: Mapping[str, tuple[int, int]] | None = None) -> None:
        """The closing records: calls taped and dropped in all, and per robot (taped, dropped) when several."""
        counts = {"taped": str(taped), "dropped": str(dropped)}
        if by_robot:
            counts["taped_by_robot"] = json.dumps({name: both[0] for name, both in by_robot.items()})
            counts["dropped_by_robot"] = json.dumps({name: both[1] for name, both in by_robot.items()})
        self._writer.add_metadata(END_METADATA_NAME, counts)
        self._writer.finish()
        self._flush()
        self._file.close()

    def _flush(self) -> None:
        self._file.flush()


@dataclass(frozen=True, eq=False)
class HalRecording:
    """A robot recording read back."""

    path: Path
    events: np.ndarray
    """Structured array of ``events.EVENT_DTYPE``, in the order the calls were taped."""
    metadata: dict[str, str]
    """The ``kestrix.hal_recording`` record: format, buffer size, clock, and what the recorder added."""
    dropped: int
    """Calls the recorder dropped because its buffer was full (the last count the file holds)."""
    complete: bool
    """False when the file ends without its closing records (the recording process was killed)."""
    end: dict[str, str] = field(default_factory=dict)
    robot: str | None = None
    """The robot whose calls these are: its name in a recording of several robots, or the name a
    recording of one robot was given; None for a recording of one unnamed robot."""
    robots: tuple[str, ...] = ()
    """Every robot the file holds, in the order they were recorded; empty for a recording of one robot."""

    @property
    def duration_s(self) -> float:
        """Seconds from the first to the last recorded call."""
        if len(self.events) == 0:
            return 0.0
        return float(self.events["time_ns"][-1] - self.events["time_ns"][0]) / 1e9

    def of_call(self, call: Call, port: int | None = None) -> np.ndarray:
        """The records of one kind of call (and port), in order."""
        chosen = self.events["call"] == int(call)
        if port is not None:
            chosen &= self.events["port"] == port
        return np.asarray(self.events[chosen])


MCAP_MAGIC = b"\x89MCAP0\r\n"


def _records(path: Path, stream: IO[bytes]) -> Iterator[Any]:
    mcap = _require_mcap("Reading a robot recording")
    head = stream.read(len(MCAP_MAGIC))
    if head != MCAP_MAGIC:
        what = "an empty file" if not head else "it does not start with MCAP's magic bytes"
        raise RecordingError(f"{path}: not an MCAP file ({what})")
    stream.seek(0)
    yield from mcap.stream_reader.StreamReader(stream, validate_crcs=False).records


def _check_metadata(path: Path, metadata: dict[str, str] | None, cut: str = "") -> dict[str, str]:
    if metadata is None and cut:
        raise RecordingError(f"{path}: the file ends before its recording metadata ({cut}): cut short, or not a "
                             f"kestrix robot recording")
    if metadata is None:
        raise RecordingError(f"{path}: an MCAP file, but not a kestrix robot recording (no "
                             f"{METADATA_NAME!r} metadata record before its messages)")
    version = metadata.get("format", "")
    if not version.isdigit():
        raise RecordingError(f"{path}: the recording's format {version!r} is not a whole number")
    if int(version) > FORMAT_VERSION:
        raise RecordingError(f"{path}: the recording is of format {version}, newer than this kestrix reads "
                             f"(up to {FORMAT_VERSION}); read it with a newer kestrix")
    if metadata.get("event_size") != str(EVENT_DTYPE.itemsize):
        raise RecordingError(f"{path}: records of {metadata.get('event_size')!r} bytes; this kestrix reads "
                             f"{EVENT_DTYPE.itemsize}-byte records")
    return metadata


@dataclass
class _Parsed:
    """What a pass over a recording file found, for every robot in it."""

    metadata: dict[str, str]
    end: dict[str, str]
    chunks: dict[str | None, list[bytes]]
    """The ``/hal/events`` messages of each robot (None: of the only robot)."""
    dropped: dict[str | None, int]
    complete: bool
    cut: str


def _robot_of_topic(topic: str, suffix: str) -> tuple[bool, str | None]:
    """(whether ``topic`` is a channel ``suffix``, of which robot: None for the only robot's)."""
    if topic == suffix:
        return True, None
    if topic.startswith(ROBOTS_PREFIX) and topic.endswith(suffix) and len(topic) > len(ROBOTS_PREFIX) + len(suffix):
        return True, topic[len(ROBOTS_PREFIX):-len(suffix)]
    return False, None


def _parse(path: Path) -> _Parsed:
    try:
        stream = open(path, "rb")
    except OSError as error:
        raise RecordingError(f"{path}: cannot open the recording: {error.strerror}") from None
    chunks: dict[str | None, list[bytes]] = {}
    dropped: dict[str | None, int] = {}
    metadata: dict[str, str] | None = None
    end: dict[str, str] = {}
    channels: dict[int, str] = {}
    complete, cut = False, ""
    with stream:
        try:
            for record in _records(path, stream):
                kind = type(record).__name__
                if kind == "Metadata" and record.name == METADATA_NAME:
                    metadata = dict(record.metadata)
                elif kind == "Metadata" and record.name == END_METADATA_NAME:
                    end = dict(record.metadata)
                elif kind == "Channel":
                    channels[record.id] = record.topic
                elif kind == "Message":
                    topic = channels.get(record.channel_id, "")
                    events_of, robot = _robot_of_topic(topic, EVENTS_TOPIC)
                    if events_of:
                        _check_metadata(path, metadata)
                        chunks.setdefault(robot, []).append(bytes(record.data))
                        continue
                    drops_of, robot = _robot_of_topic(topic, DROPS_TOPIC)
                    if drops_of:
                        dropped[robot] = int(json.loads(record.data)["dropped"])
                elif kind == "Footer":
                    complete = True
        except RecordingError:
            raise
        except Exception as error:  # a cut record: the mcap reader raises EndOfFile, struct.error and others
            cut = f"{type(error).__name__}: {error}" if str(error) else type(error).__name__
    return _Parsed(_check_metadata(path, metadata, cut), end, chunks, dropped, complete, cut)


def _robot_names(path: Path, metadata: dict[str, str]) -> tuple[str, ...]:
    text = metadata.get(ROBOTS_KEY)
    if text is None:
        return ()
    try:
        names = json.loads(text)
    except ValueError:
        names = None
    if not isinstance(names, list) or not names or not all(isinstance(name, str) and name for name in names):
        raise RecordingError(f"{path}: the recording's {ROBOTS_KEY!r} metadata {text!r} is not a list of robot names")
    return tuple(names)


def _chosen_robot(path: Path, names: tuple[str, ...], metadata: dict[str, str], robot: str | None) -> str | None:
    """The robot whose calls to read: ``robot`` checked against the file's names."""
    if robot is not None and not isinstance(robot, str):
        raise TypeError(f"robot must be a robot's name (str), got {robot!r}")
    if not names:
        own = metadata.get(ROBOT_KEY)
        if robot is not None and robot != own:
            held = f"the calls of one robot named {own!r}" if own else "the calls of one unnamed robot"
            raise ValueError(f"{path}: no robot {robot!r} in this recording; it holds {held} (leave robot out)")
        return own
    if robot is None:
        raise ValueError(f"{path}: a recording of several robots ({', '.join(map(repr, names))}); "
                         f"choose one with robot=<name>")
    if robot not in names:
        raise ValueError(f"{path}: no robot {robot!r} in this recording; it holds {', '.join(map(repr, names))}")
    return robot


def recorded_robots(path: str | os.PathLike[str]) -> tuple[str, ...]:
    """The names of the robots a recording of several robots holds, in order; empty for one robot."""
    path = Path(path)
    return _robot_names(path, _parse(path).metadata)


def read_recording(path: str | os.PathLike[str], *, allow_incomplete: bool = False,
                   robot: str | None = None) -> HalRecording:
    """Reads a robot recording.

    A file that ends without its closing records (the recording process was killed, or the
    file was cut) raises ``RecordingError`` saying how many calls it holds, unless
    ``allow_incomplete``: then those calls are returned with ``complete=False``. A file that is
    not MCAP, not a robot recording, or of a newer format raises ``RecordingError`` naming the
    file and the fault. A recording of several robots needs ``robot``, the name of the one to
    read; a name the file does not hold raises ``ValueError`` listing those it does.
    """
    path = Path(path)
    parsed = _parse(path)
    names = _robot_names(path, parsed.metadata)
    return _recording_of(path, parsed, names, _chosen_robot(path, names, parsed.metadata, robot), allow_incomplete)


def read_robot_recordings(path: str | os.PathLike[str], *, allow_incomplete: bool = False) -> dict[str, HalRecording]:
    """Every robot's recording in a recording of several robots, by name in recorded order, from one
    pass over the file; ``read_recording`` tells the faults. A recording of one robot raises ``ValueError``."""
    path = Path(path)
    parsed = _parse(path)
    names = _robot_names(path, parsed.metadata)
    if not names:
        raise ValueError(f"{path}: a recording of one robot, not of several; read it with read_recording(path)")
    return {name: _recording_of(path, parsed, names, name, allow_incomplete) for name in names}


def _recording_of(path: Path, parsed: _Parsed, names: tuple[str, ...], chosen: str | None,
                  allow_incomplete: bool) -> HalRecording:
    """The calls of robot ``chosen`` (its channels' key: None in a recording of one robot)."""
    key = chosen if names else None
    data = b"".join(parsed.chunks.get(key, []))
    if len(data) % EVENT_DTYPE.itemsize:
        raise RecordingError(f"{path}: the {robot_topic(EVENTS_TOPIC, key)} messages hold {len(data)} bytes, not a "
                             f"whole number of {EVENT_DTYPE.itemsize}-byte records")
    records = np.frombuffer(data, dtype=EVENT_DTYPE).copy()
    records.setflags(write=False)
    unknown = sorted({int(c) for c in np.unique(records["call"]) if not events.known_call(int(c))})
    if unknown:
        raise RecordingError(f"{path}: records of unknown call kinds {unknown}; written by a newer kestrix?")
    if not parsed.complete and not allow_incomplete:
        how = f" ({parsed.cut})" if parsed.cut else ""
        whose = f" of robot {key!r}" if key is not None else ""
        raise RecordingError(f"{path}: the recording ends without its closing records after {len(records)} calls"
                             f"{whose}{how}: the recording process was probably killed or the file was cut; "
                             f"read the calls it holds with allow_incomplete=True")
    dropped = _end_count(parsed.end, "dropped", key, parsed.dropped.get(key, 0))
    return HalRecording(path=path, events=records, metadata=parsed.metadata, dropped=dropped,
                        complete=parsed.complete, end=parsed.end, robot=chosen, robots=names)


def _end_count(end: dict[str, str], what: str, robot: str | None, running: int) -> int:
    """A count of the end record (``what``: "dropped"), of ``robot`` when the file holds several."""
    if robot is None:
        return int(end.get(what, running))
    by_robot = json.loads(end.get(f"{what}_by_robot", "{}"))
    return int(by_robot.get(robot, running))
