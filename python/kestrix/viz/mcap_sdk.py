"""Recordings as MCAP files written with foxglove-sdk (format 2): the channels of ``channels``.

The SDK's own MCAP writer writes Foxglove's messages in their Protobuf encoding, so any viewer that
reads Foxglove's schemas shows them; kestrix's channels are JSON with explicit schemas. The map,
footprint and sensor mounts (centimetres, as the simulator has them) and the run's metadata go
into the metadata record ``kestrix.run``; :func:`kestrix.viz.mcap_file.read_mcap` reads it back.
"""

from __future__ import annotations

import heapq
import json
import os
from pathlib import Path
from typing import Any, Callable, Iterator

import numpy as np

from kestrix.viz._deps import require
from kestrix.viz.channels import (
    FOXGLOVE_TOPICS, OBSERVATION_TOPIC, ODOMETRY_SCHEMA, ODOMETRY_TOPIC, OWN_TOPICS, PATH_MESSAGES, PATH_POINTS, SCHEMAS, RunMessages, nanoseconds,
    timestamp, topic,
)
from kestrix.viz.mcap_file import METADATA_NAME, run_metadata
from kestrix.viz.paths import atomic_output
from kestrix.viz.recording import Recording

FORMAT_VERSION = "2"


def require_sdk(purpose: str) -> Any:
    require("foxglove.messages", purpose, "foxglove-sdk")
    return require("foxglove", purpose, "foxglove-sdk")


def open_channels(context: Any, robot: str | None = None, with_map: bool = True,
                  with_odometry: bool = False) -> dict[str, Any]:
    """Every channel of a run in ``context``: the SDK's typed channels and kestrix's JSON ones, by
    their topic for ``robot`` (see :func:`~kestrix.viz.channels.topic`); ``/map`` only ``with_map``,
    ``/kestrix/odometry`` only ``with_odometry``."""
    foxglove = require_sdk("Writing Foxglove channels")
    from foxglove import channels as typed

    opened = {name: getattr(typed, f"{schema}Channel")(topic(name, robot), context=context)
              for name, schema in FOXGLOVE_TOPICS.items() if with_map or name != "/map"}
    opened.update({name: foxglove.Channel(topic(name, robot), schema=SCHEMAS[schema], message_encoding="json",
                                          context=context)
                   for name, schema in OWN_TOPICS.items()})
    if with_odometry:
        opened[ODOMETRY_TOPIC] = foxglove.Channel(topic(ODOMETRY_TOPIC, robot), schema=ODOMETRY_SCHEMA,
                                                  message_encoding="json", context=context)
    return opened


def log(channel: Any, message: Any, log_time: int) -> None:
    """One message on a channel: an SDK message as it is, a dict as compact JSON."""
    if isinstance(message, dict):
        channel.log(json.dumps(message, separators=(",", ":"), allow_nan=False).encode(), log_time=log_time)
    else:
        channel.log(message, log_time=log_time)


def write_foxglove_mcap(recording: Recording, path: str | os.PathLike[str]) -> Path:
    """Writes ``recording`` to ``path`` with foxglove-sdk's MCAP writer (zstd chunks with checksums)."""
    odometry = recording.has_odometry
    return write_with_sdk(path, lambda context: open_channels(context, with_odometry=odometry), _streams(RunMessages(recording)),
                          {METADATA_NAME: metadata(recording)})


def write_with_sdk(path: str | os.PathLike[str], open_all: Callable[[Any], dict[str, Any]],
                   streams: list[Iterator[tuple[int, str, Any]]], records: dict[str, dict[str, str]]) -> Path:
    """Writes the time-ordered ``streams`` of (log_time_ns, topic, message) on the channels that
    ``open_all(context)`` opens (by topic), then the metadata ``records``."""
    foxglove = require_sdk(f"Writing {path}")
    from foxglove.mcap import MCAPCompression, MCAPWriteOptions

    context = foxglove.Context()  # a context of its own: nothing else logged in the process lands here
    with atomic_output(path) as stream:
        options = MCAPWriteOptions(compression=MCAPCompression.Zstd, profile="", compression_threads=0)
        writer = foxglove.open_mcap(stream, context=context, writer_options=options)
        channels = open_all(context)
        for log_time, name, message in heapq.merge(*streams, key=lambda item: item[0]):
            log(channels[name], message, log_time)
        for name, record in records.items():
            writer.write_metadata(name, record)
        writer.close()
    return Path(path)


def metadata(recording: Recording) -> dict[str, str]:
    """The run's record: map, footprint and sensors (cm), which arrays held float32 values, its meta."""
    record = run_metadata(recording)
    record.update(format=FORMAT_VERSION, true_pose_float32=_text(_is_float32(recording.true_pose[:, :2])),
                  surface_float32=_text(_is_float32(recording.surface)))
    return record


def _text(flag: bool) -> str:
    return "true" if flag else "false"


def _is_float32(values: np.ndarray) -> bool:
    finite = values[np.isfinite(values)]
    return bool(np.array_equal(finite.astype(np.float32).astype(float), finite))


def _streams(messages: RunMessages, with_map: bool = True) -> list[Iterator[tuple[int, str, Any]]]:
    """One time-ordered stream of (log_time_ns, topic, message) per kind of message (``/map`` only ``with_map``)."""
    recording = messages.recording
    times = [nanoseconds(t) for t in recording.time_s.tolist()]
    start = times[0] if times else 0
    return [
        iter([(start, "/map", messages.map_scene(timestamp(start)))] if with_map else []),
        ((time, topic, message) for i, time in enumerate(times) for topic, message in messages.step(i, time)),
        _paths(messages, times),
        ((times[step], topic, message) for sample, step in enumerate(recording.particle_step.tolist())
         for topic, message in messages.particles(sample, times[step])),
        ((nanoseconds(time_s), OBSERVATION_TOPIC, messages.observation(o))
         for o, time_s in enumerate(recording.observation_time_s.tolist())),
    ]


def _paths(messages: RunMessages, times: list[int]) -> Iterator[tuple[int, str, Any]]:
    if not times:
        return
    stride = max(1, -(-len(times) // PATH_POINTS))
    every = max(1, -(-len(times) // PATH_MESSAGES))
    for i in sorted(set(range(every - 1, len(times), every)) | {len(times) - 1}):
        for topic, message in messages.paths(i, times[i], stride):
            yield times[i], topic, message
