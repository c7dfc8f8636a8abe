"""Recordings of several robots as MCAP, in either encoding of the single-robot files.

The table is ``/map`` once; each robot has the single-robot channels under ``/robots/<name>``
(``/robots/<name>/tf`` with the child frame ``<name>/base_link``, ``/robots/<name>/kestrix/step``, ...)
drawn in its own colour with its name beside it, and ``/arena/contacts`` (``kestrix.RobotContact``) has one message per step and
robot touching another robot. An arena of one robot is written on exactly the channels of a single
robot's recording (no prefix, no contacts), so any reader of those reads it. The metadata record ``kestrix.run`` holds the table, the robot names
and the run's meta; ``kestrix.robot.<name>`` each robot's footprint and sensors.
"""

from __future__ import annotations

import json
import os
from pathlib import Path
from dataclasses import dataclass
from typing import Any, Callable, Iterator, Sequence

import numpy as np

from kestrix.viz.arena import NO_ROBOT, ArenaRecording, contact_point_cm
from kestrix.viz.channels import CM, CONTACT_TOPIC, ODOMETRY_SCHEMA, ODOMETRY_TOPIC, nanoseconds, topic
from kestrix.viz.foxglove import ROBOT
from kestrix.viz.recording import Recording, RecordingError

CONTACT_SCHEMA_NAME = "kestrix.RobotContact"
CONTACT_SCHEMA: dict[str, Any] = {
    "title": CONTACT_SCHEMA_NAME, "type": "object",
    "description": "One robot touching another robot in one simulated step",
    "required": ["time_s", "step", "robot", "other", "x_m", "y_m"],
    "properties": {
        "time_s": {"type": "number", "description": "simulated time, seconds"},
        "step": {"type": "integer", "minimum": 0, "description": "index of the step in the recording"},
        "robot": {"type": "string", "description": "name of the robot"},
        "other": {"type": "string", "description": "name of the robot it touched (the lowest-numbered when several)"},
        "x_m": {"type": "number", "description": "x midway between the two robots' rotation centres, metres"},
        "y_m": {"type": "number", "description": "y midway between the two robots' rotation centres, metres"}}}
ODOMETRY_SCHEMA_NAME = ODOMETRY_SCHEMA["title"]  # a robot's measured odometry, where it has imperfections
ROBOT_RECORD = "kestrix.robot."  # + name: a robot's footprint and sensors

# Robot colours (RGBA 0..1), the same in the pictures: distinguishable, and none is the wall's or the tape's.
PALETTE = ((0.12, 0.47, 0.71, 1.0), (0.89, 0.10, 0.11, 1.0), (0.17, 0.63, 0.17, 1.0), (0.58, 0.40, 0.74, 1.0),
           (1.00, 0.50, 0.05, 1.0), (0.09, 0.75, 0.81, 1.0), (0.89, 0.47, 0.76, 1.0), (0.74, 0.74, 0.13, 1.0))


def robot_colour(index: int) -> tuple[float, float, float, float]:
    """Robot ``index``'s colour (RGBA, 0 to 1); the palette repeats after eight robots."""
    return PALETTE[index % len(PALETTE)]


@dataclass(frozen=True)
class Look:
    """How one robot of an arena recording appears in the file: under ``prefix`` (None: on the
    single-robot channels), its frame in ``/tf``, its colour and the name shown in ``/robot``."""

    prefix: str | None
    frame: str
    colour: tuple[float, float, float, float]
    label: str | None


def looks(names: Sequence[str]) -> list[Look]:
    """One :class:`Look` per robot. A lone robot is written exactly as a single robot's recording is."""
    if len(names) == 1:
        return [Look(None, "base_link", ROBOT, None)]
    return [Look(name, f"{name}/base_link", robot_colour(i), name) for i, name in enumerate(names)]


def contact_messages(recording: ArenaRecording) -> Iterator[tuple[int, str, dict[str, Any]]]:
    """(log_time_ns, topic, message) of every step and robot touching another robot."""
    rows, robots = np.nonzero(recording.robot_contact != NO_ROBOT)
    for row, i in zip(rows.tolist(), robots.tolist()):
        other = int(recording.robot_contact[row, i])
        x, y = (contact_point_cm(recording, row, i, other) * CM).tolist()
        time_s = float(recording.time_s[row])
        yield nanoseconds(time_s), CONTACT_TOPIC, {"time_s": time_s, "step": row, "robot": recording.names[i],
                                                   "other": recording.names[other], "x_m": x, "y_m": y}


def _renamed(messages: Any, robot: str | None) -> Iterator[tuple[int, str, Any]]:
    """A robot's messages on its own topics; the table (``/map``) is the arena's, and keeps its topic."""
    return ((log_time, name if name == "/map" else topic(name, robot), message) for log_time, name, message in messages)


def run_record(recording: ArenaRecording, robot_record: Callable[[Recording], dict[str, str]]) -> dict[str, dict[str, str]]:
    """The metadata records: ``kestrix.run`` (table, names, meta) and one per robot (footprint, sensors)."""
    from kestrix.viz.mcap_file import METADATA_NAME

    records = {f"{ROBOT_RECORD}{name}": robot_record(robot) for name, robot in zip(recording.names, recording.robots)}
    first = dict(records[f"{ROBOT_RECORD}{recording.names[0]}"])
    first.update(meta=json.dumps(recording.meta), robots=json.dumps(list(recording.names)))
    for per_robot in ("footprint", "sensors"):
        first.pop(per_robot, None)
    return {METADATA_NAME: first, **records}


def write_arena_json(recording: ArenaRecording, path: str | os.PathLike[str]) -> Path:
    """Writes an arena recording as MCAP with JSON-encoded messages (the format of ``mcap_file``)."""
    from kestrix.viz import foxglove
    from kestrix.viz.mcap_file import CHANNELS, _messages, run_metadata, write_json_mcap

    recording.validate(path)
    several = len(recording.names) > 1
    channels = {"/map": CHANNELS["/map"], **({CONTACT_TOPIC: CONTACT_SCHEMA_NAME} if several else {})}
    channels.update({topic(name, look.prefix): schema for look in looks(recording.names)
                     for name, schema in CHANNELS.items() if name != "/map"})
    channels.update({topic(ODOMETRY_TOPIC, look.prefix): ODOMETRY_SCHEMA_NAME
                     for look, robot in zip(looks(recording.names), recording.robots) if robot.has_odometry})

    def messages() -> Iterator[tuple[int, str, Any]]:
        for i, (look, robot) in enumerate(zip(looks(recording.names), recording.robots)):
            yield from _renamed(_messages(robot, with_map=i == 0, frame=look.frame, colour=look.colour, label=look.label),
                                look.prefix)
        yield from contact_messages(recording)

    schemas = {**foxglove.SCHEMAS, **({CONTACT_SCHEMA_NAME: CONTACT_SCHEMA} if several else {}),
               ODOMETRY_SCHEMA_NAME: ODOMETRY_SCHEMA}
    return write_json_mcap(path, channels, messages(), run_record(recording, run_metadata), schemas)


def write_arena_sdk(recording: ArenaRecording, path: str | os.PathLike[str]) -> Path:
    """Writes an arena recording with foxglove-sdk (Foxglove's messages in Protobuf, kestrix's in JSON)."""
    from kestrix.viz.channels import RunMessages
    from kestrix.viz.mcap_sdk import _streams, metadata, write_with_sdk

    recording.validate(path)

    def open_all(context: Any) -> dict[str, Any]:
        return open_arena_channels(context, recording.names, [robot.has_odometry for robot in recording.robots])

    streams = [iter(contact_messages(recording))]
    for i, (look, robot) in enumerate(zip(looks(recording.names), recording.robots)):
        messages = RunMessages(robot, frame=look.frame, colour=look.colour, label=look.label)
        streams += [_renamed(stream, look.prefix) for stream in _streams(messages, with_map=i == 0)]
    return write_with_sdk(path, open_all, streams, run_record(recording, metadata))


def open_arena_channels(context: Any, names: Sequence[str], with_odometry: Sequence[bool]) -> dict[str, Any]:
    """Every channel of an arena's run in ``context``, by topic: ``/map``, each robot's channels
    (its ``/kestrix/odometry`` where ``with_odometry`` says so) and, with several robots, the contacts."""
    from kestrix.viz.mcap_sdk import open_channels, require_sdk

    foxglove = require_sdk("Writing the channels of several robots")
    from foxglove.channels import SceneUpdateChannel

    opened = {"/map": SceneUpdateChannel("/map", context=context)}
    for look, odometry in zip(looks(names), with_odometry):
        opened.update({topic(name, look.prefix): channel
                       for name, channel in open_channels(context, look.prefix, with_map=False,
                                                          with_odometry=odometry).items()})
    if len(names) > 1:
        opened[CONTACT_TOPIC] = foxglove.Channel(CONTACT_TOPIC, schema=CONTACT_SCHEMA, message_encoding="json",
                                                 context=context)
    return opened


def rebuild_arena(path: Path, names: list[str], metadata: dict[str, dict[str, str]],
                  messages: dict[str, list[dict[str, Any]]],
                  rebuild: Callable[[dict[str, str], dict[str, list[dict[str, Any]]]], Recording]) -> ArenaRecording:
    """The arena recording from a file's metadata records and kestrix's own messages (by topic)."""
    from kestrix.viz.channels import OWN_TOPICS
    from kestrix.viz.mcap_file import METADATA_NAME, _run_meta

    robots = []
    for name, look in zip(names, looks(names)):
        record = metadata.get(f"{ROBOT_RECORD}{name}")
        if record is None:
            raise RecordingError(f"{path}: robot {name!r} has no '{ROBOT_RECORD}{name}' metadata")
        robots.append(rebuild(record, {own: messages.get(topic(own, look.prefix), [])
                                       for own in (*OWN_TOPICS, ODOMETRY_TOPIC)}))
    contact = np.full((robots[0].steps if robots else 0, len(names)), NO_ROBOT, dtype=np.int32)
    for message in messages.get(CONTACT_TOPIC, []):
        contact[int(message["step"]), names.index(message["robot"])] = names.index(message["other"])
    return ArenaRecording(tuple(names), tuple(robots), contact, _run_meta(metadata[METADATA_NAME])).validate(path)
