"""Recordings as MCAP files that Foxglove opens, and back: the JSON-encoded files of format 1, and
the reader of every format (format 2, written with foxglove-sdk, is described in ``channels``).

In format 1, two kinds of channel share the file, all JSON-encoded and stamped with simulated time (log and
publish time, nanoseconds from the run's start):

- For the eye, Foxglove's well-known schemas in metres: ``/map`` (``foxglove.SceneUpdate``: the
  table, its lines and walls), ``/robot`` (``foxglove.SceneUpdate``: footprint, heading arrow,
  sensor rays and points, wall contact), ``/tf`` (``foxglove.FrameTransform`` map -> base_link,
  the true pose), ``/pose/estimate`` (``foxglove.PoseInFrame``), ``/path/truth`` and
  ``/path/estimate`` (``foxglove.PosesInFrame``, the path so far) and ``/particles``
  (``foxglove.PosesInFrame``).
- For plots and for reading back, plain messages in the run's own units: ``/kestrix/step`` (time,
  true pose, estimate, motor commands, sensor readings by name, wall contact),
  ``/kestrix/particles`` and ``/kestrix/observation``; the map, footprint and sensor mounts go into
  the metadata record ``kestrix.run``. :func:`read_mcap` rebuilds the arrays from these alone.

JSON has no infinities or NaN: they travel as the strings "inf", "-inf" and "nan".
"""

from __future__ import annotations

import json
import math
import os
import warnings
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Iterable

import numpy as np

from kestrix.map import MapSegment
from kestrix.viz import foxglove, scene
from kestrix.viz.channels import (
    CM, CONTACT_TOPIC, FOXGLOVE_TOPICS, LABEL_OFFSET_M, OBSERVATION_TOPIC, ODOMETRY_SCHEMA, ODOMETRY_TOPIC, OWN_TOPICS,
    PARTICLES_TOPIC, PATH_MESSAGES, PATH_POINTS, STEP_TOPIC, UNCERTAINTY_ENTITY, covariance_matrix, covariance_record,
    odometry_record, sensor_keys, topic,
    uncertainty_ellipses,
)
from kestrix.viz._deps import require
from kestrix.viz.paths import atomic_output
from kestrix.viz.recording import MOTOR_PORTS, PARTICLE_COLUMNS, SURFACE_COLUMNS, Recording, RecordingError, offsets

if TYPE_CHECKING:
    from kestrix.viz.arena import ArenaRecording

FORMAT_VERSION = "1"
METADATA_NAME = "kestrix.run"


def encode_number(value: float) -> float | str:
    return value if math.isfinite(value) else ("nan" if math.isnan(value) else ("inf" if value > 0 else "-inf"))


def _numbers(values: Any) -> list[float | str]:
    return [encode_number(v) for v in np.asarray(values, dtype=float).tolist()]


def _dump(message: dict) -> bytes:
    return json.dumps(message, separators=(",", ":"), allow_nan=False).encode()


def write_mcap(recording: Recording, path: str | os.PathLike[str]) -> Path:
    """Writes ``recording`` to ``path`` as MCAP (zstd chunks); ``/kestrix/odometry`` (metres, radians)
    only for a recording that kept the measured odometry."""
    if not recording.has_odometry:
        return write_json_mcap(path, CHANNELS, _messages(recording), {METADATA_NAME: run_metadata(recording)})
    return write_json_mcap(path, {**CHANNELS, ODOMETRY_TOPIC: "kestrix.Odometry"}, _messages(recording),
                           {METADATA_NAME: run_metadata(recording)},
                           {**foxglove.SCHEMAS, "kestrix.Odometry": ODOMETRY_SCHEMA})


def write_json_mcap(path: str | os.PathLike[str], channels: dict[str, str], messages: Iterable[tuple[int, str, dict]],
                    records: dict[str, dict[str, str]], schemas: dict[str, dict] | None = None) -> Path:
    """Writes JSON ``messages`` (log_time_ns, topic, message) on ``channels`` (topic: schema name), then the
    metadata ``records``; ``schemas`` by name (default: Foxglove's and kestrix's of format 1)."""
    writer_module = require("mcap.writer", "Writing an MCAP recording", "mcap")
    CompressionType, Writer = writer_module.CompressionType, writer_module.Writer
    with atomic_output(path) as stream:
        writer = Writer(stream, compression=CompressionType.ZSTD, enable_data_crcs=True)
        writer.start(profile="", library="kestrix.viz")
        registered = _register_channels(writer, channels, schemas or foxglove.SCHEMAS)
        for log_time, topic, message in sorted(messages, key=lambda item: item[0]):
            writer.add_message(registered[topic], log_time=log_time, data=_dump(message), publish_time=log_time)
        for name, record in records.items():
            writer.add_metadata(name, record)
        writer.finish()
    return Path(path)


CHANNELS: dict[str, str] = {
    "/map": "foxglove.SceneUpdate",
    "/robot": "foxglove.SceneUpdate",
    "/tf": "foxglove.FrameTransform",
    "/pose/estimate": "foxglove.PoseInFrame",
    "/path/truth": "foxglove.PosesInFrame",
    "/path/estimate": "foxglove.PosesInFrame",
    "/particles": "foxglove.PosesInFrame",
    STEP_TOPIC: "kestrix.Step",
    PARTICLES_TOPIC: "kestrix.Particles",
    OBSERVATION_TOPIC: "kestrix.Observation",
}


def _register_channels(writer: Any, channels: dict[str, str], schemas: dict[str, dict]) -> dict[str, int]:
    schema_ids = {name: writer.register_schema(name=name, encoding="jsonschema", data=json.dumps(schema).encode())
                  for name, schema in schemas.items()}
    return {topic: writer.register_channel(topic=topic, message_encoding="json", schema_id=schema_ids[schema])
            for topic, schema in channels.items()}


def _nanoseconds(time_s: float) -> int:
    return max(int(round(time_s * 1e9)), 0)


def _messages(recording: Recording, *, with_map: bool = True, frame: str = "base_link",
              colour: foxglove.Colour = foxglove.ROBOT, label: str | None = None):
    """(log_time_ns, topic, message) of the whole recording; sorted by the caller (stable per topic).

    ``frame`` is the robot's frame in ``/tf``, ``colour`` its colour in ``/robot`` and ``label`` a
    name shown beside it there; ``with_map`` False leaves ``/map`` out (a table several robots
    share is written once).
    """
    times = [_nanoseconds(t) for t in recording.time_s.tolist()]
    start = times[0] if times else 0
    if with_map:
        yield start, "/map", foxglove.scene_update([_map_entity(recording, start)])
    yield from _step_messages(recording, times, frame)
    yield from _robot_messages(recording, times, colour, label)
    yield from _path_messages(recording, times)
    yield from _particle_messages(recording, times)
    yield from _observation_messages(recording)
    if recording.has_odometry:
        yield from ((log_time, ODOMETRY_TOPIC, odometry_record(recording, i, encode_number))
                    for i, log_time in enumerate(times))


def _step_messages(recording: Recording, times: list[int], frame: str = "base_link"):
    keys = sensor_keys(recording.sensor_name, recording.sensor_port)
    for i, log_time in enumerate(times):
        x, y, theta = recording.true_pose[i].tolist()
        est = _numbers(recording.estimate[i])
        yield log_time, STEP_TOPIC, {
            "time_s": encode_number(float(recording.time_s[i])),
            "true_pose": {"x_cm": encode_number(x), "y_cm": encode_number(y), "theta_rad": encode_number(theta)},
            "estimate": {"x_m": est[0], "y_m": est[1], "heading_rad": est[2]},
            "motor_percent": recording.motor_percent[i].tolist(),
            "sensors": dict(zip(keys, recording.sensor_reading[i].tolist())),
            "wall_contact": bool(recording.wall_contact[i]),
        }
        stamp = foxglove.stamp(log_time)
        truth_m = (x * CM, y * CM, theta)
        yield log_time, "/tf", foxglove.frame_transform(stamp, "map", frame, truth_m)
        if np.isfinite(recording.estimate[i]).all():
            yield log_time, "/pose/estimate", foxglove.pose_in_frame(stamp, "map", tuple(recording.estimate[i].tolist()))


def _robot_messages(recording: Recording, times: list[int], colour: foxglove.Colour = foxglove.ROBOT,
                    label: str | None = None):
    """The robot's scene per step: footprint, heading arrow, sensors, wall contact (metres)."""
    shape = recording.footprint_shape()
    corners = scene.footprint_corners(recording.true_pose, shape) * CM
    tips = scene.heading_tip(recording.true_pose, shape) * CM
    rays = [np.stack([start, end], axis=1) * CM for start, end in scene.distance_rays(recording)]
    line_sensors = [(points * CM, seen) for points, seen in scene.line_sensors(recording)]
    ellipses = uncertainty_ellipses(recording)
    for i, log_time in enumerate(times):
        stamp = foxglove.stamp(log_time)
        x, y, theta = recording.true_pose[i].tolist()
        length = float(np.hypot(*(tips[i] - (x * CM, y * CM))))
        entity = foxglove.entity(stamp, "map", "robot")
        entity["lines"].append(foxglove.line(foxglove.LINE_LOOP, corners[i], 0.006, colour))
        entity["arrows"].append(foxglove.arrow((x * CM, y * CM, theta), max(length, 0.02), colour))
        if rays:
            points = np.concatenate([ray[i] for ray in rays])
            entity["lines"].append(foxglove.line(foxglove.LINE_LIST, points, 0.003, foxglove.RAY))
        for points, seen in line_sensors:
            entity["spheres"].append(foxglove.sphere(points[i], 0.015, foxglove.DETECTED if seen[i] else foxglove.CLEAR))
        if recording.wall_contact[i]:
            entity["spheres"].append(foxglove.sphere(np.array([x, y]) * CM, 0.04, foxglove.CONTACT))
        if label is not None:
            entity["texts"].append(foxglove.text(corners[i].max(axis=0) + LABEL_OFFSET_M, label, colour))
        entities = [entity]
        if i in ellipses:
            uncertainty = foxglove.entity(stamp, "map", UNCERTAINTY_ENTITY)
            uncertainty["lines"].append(foxglove.line(foxglove.LINE_LOOP, ellipses[i], 0.004, foxglove.UNCERTAINTY))
            entities.append(uncertainty)
        yield log_time, "/robot", foxglove.scene_update(entities)


def _path_messages(recording: Recording, times: list[int]):
    if not times:
        return
    stride = max(1, -(-len(times) // PATH_POINTS))
    every = max(1, -(-len(times) // PATH_MESSAGES))
    snapshots = sorted(set(range(every - 1, len(times), every)) | {len(times) - 1})
    truth_m = recording.true_pose * np.array([CM, CM, 1.0])
    for i in snapshots:
        stamp = foxglove.stamp(times[i])
        chosen = sorted(set(range(0, i + 1, stride)) | {i})
        yield times[i], "/path/truth", foxglove.poses_in_frame(stamp, "map", truth_m[chosen])
        estimate = recording.estimate[chosen]
        estimate = estimate[np.isfinite(estimate).all(axis=1)]
        if len(estimate):
            yield times[i], "/path/estimate", foxglove.poses_in_frame(stamp, "map", estimate)


def _particle_messages(recording: Recording, times: list[int]):
    for k, step in enumerate(recording.particle_step.tolist()):
        cloud = recording.particles_of(k)
        yield times[step], "/particles", foxglove.poses_in_frame(foxglove.stamp(times[step]), "map", cloud[:, :3])
        message: dict[str, Any] = {"time_s": encode_number(float(recording.time_s[step])), "step": step}
        message.update({name: _numbers(cloud[:, column]) for column, name in enumerate(PARTICLE_COLUMNS)})
        if recording.has_covariance:
            message["covariance"] = covariance_record(recording.particle_covariance[k], encode_number)
        yield times[step], PARTICLES_TOPIC, message


def _observation_messages(recording: Recording):
    for o, time_s in enumerate(recording.observation_time_s.tolist()):
        x, y, heading = _numbers(recording.observation_pose[o])
        surface = [dict(zip(SURFACE_COLUMNS, _numbers(row))) for row in recording.surface_of(o)]
        yield _nanoseconds(time_s), OBSERVATION_TOPIC, {
            "time_s": encode_number(time_s), "pose": {"x_m": x, "y_m": y, "heading_rad": heading},
            "sigma": _numbers(recording.observation_sigma[o]), "surface": surface,
        }


def _map_entity(recording: Recording, log_time: int) -> dict:
    entity = foxglove.entity(foxglove.stamp(log_time), "map", "table")
    width, height = (recording.table_size_cm * CM).tolist()
    if width > 0 and height > 0:
        entity["cubes"].append(foxglove.cube((width / 2, height / 2, -0.006), (width, height, 0.01), foxglove.TABLE))
    walls = scene.wall_outlines(recording) * CM
    if len(walls):
        entity["lines"].append(foxglove.line(foxglove.LINE_LIST, walls.reshape(-1, 2), 0.01, foxglove.WALL))
    for kind, x1, y1, x2, y2, width_cm in recording.map_segments.tolist():
        if int(kind) == MapSegment.LINE:
            points = np.array([[x1, y1], [x2, y2]]) * CM
            entity["lines"].append(foxglove.line(foxglove.LINE_LIST, points, max(width_cm, 0.5) * CM, foxglove.TAPE))
    return entity


def run_metadata(recording: Recording) -> dict[str, str]:
    """The texts of the ``kestrix.run`` record: format, map, table, footprint, sensors (cm) and the run's meta;
    for a recording with the measured odometry, whether its positions were float32 values."""
    odometry = recording.odometry_pose[:, :2]
    flag = {"odometry_float32": "true" if _float32_values(odometry) else "false"} if recording.has_odometry else {}
    return {**flag,
        "format": FORMAT_VERSION,
        "meta": json.dumps(recording.meta),
        "map_segments": json.dumps(recording.map_segments.tolist()),
        "table_size_cm": json.dumps(recording.table_size_cm.tolist()),
        "footprint": json.dumps(recording.footprint.tolist()),
        "sensors": json.dumps([{"port": int(p), "kind": int(k), "mount": m.tolist(), "name": str(n)}
                               for p, k, m, n in zip(recording.sensor_port, recording.sensor_kind,
                                                     recording.sensor_mount, recording.sensor_name)]),
    }


def _float32_values(values: np.ndarray) -> bool:
    finite = values[np.isfinite(values)]
    return bool(np.array_equal(finite.astype(np.float32).astype(float), finite))


KNOWN_TOPICS = {"1": set(CHANNELS) | {ODOMETRY_TOPIC}, "2": set(FOXGLOVE_TOPICS) | set(OWN_TOPICS) | {ODOMETRY_TOPIC}}
NEWEST_FORMAT = "2"


def read_mcap(path: str | os.PathLike[str]) -> Recording | ArenaRecording:
    """Reads a recording written by :func:`write_mcap` or by the foxglove-sdk writer (any kestrix so far);
    a recording of several robots comes back as an :class:`~kestrix.viz.arena.ArenaRecording`.

    A broken or foreign file, a chunk whose checksum does not match, or contents that do not make
    a consistent recording raise RecordingError naming the file. Channels this kestrix does not
    know (a newer one wrote them) are skipped with one warning.
    """
    records = require("mcap.stream_reader", "Reading an MCAP recording", "mcap")
    path = Path(path)
    try:
        with open(path, "rb") as stream:
            metadata, topics, messages = _read_records(records.StreamReader(
                stream, validate_crcs=True, record_size_limit=os.fstat(stream.fileno()).st_size))
        if METADATA_NAME not in metadata:
            raise RecordingError(f"{path}: not a kestrix recording (no '{METADATA_NAME}' metadata)")
        version = _format_of(path, metadata[METADATA_NAME])
        names = _robot_names(path, metadata[METADATA_NAME])
        _warn_unknown(path, topics - (KNOWN_TOPICS[version] if names is None else arena_topics(version, names)))
    except RecordingError:
        raise
    except OSError as error:
        raise RecordingError(f"{path}: cannot read the recording: {error.strerror or error}") from error
    except Exception as error:  # the mcap reader's many ways of meeting a damaged file, checksums included
        raise RecordingError(f"{path}: not a readable MCAP recording ({type(error).__name__}: {error})") from error
    try:
        if names is not None:
            from kestrix.viz.arena_mcap import rebuild_arena

            return rebuild_arena(path, names, metadata, messages, lambda record, found: _rebuild(record, found, UNITS[version]))
        recording = _rebuild(metadata[METADATA_NAME], messages, UNITS[version])
    except RecordingError:
        raise
    except Exception as error:  # any content a writer of ours cannot have produced
        raise RecordingError(f"{path}: a kestrix recording with malformed contents ({type(error).__name__}: {error})") from error
    return recording.validate(path)


def _read_records(reader: Any) -> tuple[dict[str, dict[str, str]], set[str], dict[str, list[dict]]]:
    """Metadata, topics and kestrix's own messages (in time order), reading the file from end to end.

    Reading every record in order checks each chunk's checksum and, where the writer stored one,
    the checksum of the whole data section, and notices a file that ends early.
    """
    from mcap.records import Channel, Footer, Message, Metadata

    metadata: dict[str, dict[str, str]] = {}
    topics: dict[int, str] = {}
    found: dict[str, list[tuple[int, bytes]]] = {STEP_TOPIC: [], PARTICLES_TOPIC: [], OBSERVATION_TOPIC: [],
                                                 ODOMETRY_TOPIC: []}
    complete = False
    for record in reader.records:
        if isinstance(record, Message):
            topic = topics[record.channel_id]  # a message before its channel is a damaged file
            if topic in found or _arena_own(topic):
                found.setdefault(topic, []).append((record.log_time, record.data))
        elif isinstance(record, Channel):
            topics[record.id] = record.topic
        elif isinstance(record, Metadata):
            metadata[record.name] = record.metadata
        elif isinstance(record, Footer):
            complete = True
    if not complete:
        raise EOFError("the file ends before its footer")
    messages = {topic: [json.loads(data) for _, data in sorted(items, key=lambda item: item[0])]
                for topic, items in found.items()}
    return metadata, set(topics.values()), messages


def _arena_own(name: str) -> bool:
    """A kestrix channel of a recording of several robots: a robot's own (JSON) channel, or the contacts
    (a lone robot's channels are those of a single robot's recording)."""
    return name == CONTACT_TOPIC or (name.startswith("/robots/") and name.endswith((*OWN_TOPICS, ODOMETRY_TOPIC)))


def _robot_names(path: Path, record: dict[str, str]) -> list[str] | None:
    """The robots of an arena recording (several robots), None for a recording of one robot."""
    if "robots" not in record:
        return None
    names = json.loads(record["robots"])
    if not isinstance(names, list) or not names or not all(isinstance(name, str) for name in names):
        raise RecordingError(f"{path}: the run's 'robots' is not a list of robot names: {record['robots'][:80]!r}")
    return names


def arena_topics(version: str, names: list[str]) -> set[str]:
    """Every channel an arena recording of this format may have: the table, each robot's, the contacts."""
    from kestrix.viz.arena_mcap import looks

    return {"/map", CONTACT_TOPIC} | {topic(name, look.prefix) for look in looks(names)
                                      for name in KNOWN_TOPICS[version] - {"/map"}}


def _format_of(path: Path, metadata: dict[str, str]) -> str:
    version = metadata.get("format", "")
    if version in UNITS:
        return version
    if version.isdigit() and int(version) > int(NEWEST_FORMAT):
        warnings.warn(f"{path}: a recording of format {version}, newer than this kestrix knows ({NEWEST_FORMAT}); "
                      f"reading what it knows", RuntimeWarning, stacklevel=4)
        return NEWEST_FORMAT
    raise RecordingError(f"{path}: a kestrix recording of an unknown format {version!r}")


def _warn_unknown(path: Path, topics: set[str]) -> None:
    if topics:
        warnings.warn(f"{path}: skipping {len(topics)} channel(s) this kestrix does not know (written by a newer "
                      f"one?): {', '.join(sorted(topics))}", RuntimeWarning, stacklevel=4)


@dataclass(frozen=True)
class Units:
    """Where a format keeps each quantity, and the factor that brings it to the Recording's units."""

    true_pose: tuple[str, str, str]
    true_pose_scale: float  # to centimetres
    surface: tuple[str, str, str, str, str]
    surface_scale: tuple[float, ...]
    float32_flags: bool  # the file says which converted arrays held float32 values


UNITS = {
    "1": Units(("x_cm", "y_cm", "theta_rad"), 1.0, SURFACE_COLUMNS, (1.0,) * 5, False),
    "2": Units(("x_m", "y_m", "heading_rad"), 100.0, ("kind", "forward_m", "strafe_m", "detected", "sigma_m"),
               (1.0, 100.0, 100.0, 1.0, 100.0), True),
}


def decode_number(value: float | str | None) -> float:
    """A number as written: JSON null is NaN, the texts "nan", "inf" and "-inf" what they say, a flag 0 or 1."""
    if value is None:
        return math.nan
    if not isinstance(value, (bool, int, float, str)):
        raise TypeError(f"expected a number, got {value!r}")
    return float(value)


def _converted(values: np.ndarray, scale: np.ndarray | float, float32: bool) -> np.ndarray:
    """Values brought back to the run's units; float32 values (the simulator's) come back bit for bit."""
    scaled = values * scale
    return scaled.astype(np.float32).astype(float) if float32 else scaled


def _rebuild(metadata: dict[str, str], messages: dict[str, list[dict]], units: Units) -> Recording:
    sensors = json.loads(metadata["sensors"])
    steps, clouds, observations = messages[STEP_TOPIC], messages[PARTICLES_TOPIC], messages[OBSERVATION_TOPIC]
    names = np.array([s["name"] for s in sensors], dtype=str)
    ports = np.array([s["port"] for s in sensors], dtype=np.int64)
    keys = sensor_keys(names, ports)
    flags = units.float32_flags
    surfaces = np.array([[decode_number(s[c]) for c in units.surface] for o in observations for s in o["surface"]],
                        dtype=float).reshape(-1, 5)
    true_pose = np.array([[decode_number(m["true_pose"][k]) for k in units.true_pose] for m in steps],
                         dtype=float).reshape(-1, 3)
    return Recording(
        time_s=np.array([decode_number(m["time_s"]) for m in steps], dtype=float),
        true_pose=np.column_stack([_converted(true_pose[:, :2], units.true_pose_scale,
                                              flags and metadata.get("true_pose_float32") == "true"), true_pose[:, 2]]),
        estimate=np.array([[decode_number(m["estimate"][k]) for k in ("x_m", "y_m", "heading_rad")] for m in steps],
                          dtype=float).reshape(-1, 3),
        motor_percent=np.array([m["motor_percent"] for m in steps], dtype=np.int32).reshape(-1, MOTOR_PORTS),
        sensor_reading=np.array([[m["sensors"][k] for k in keys] for m in steps], dtype=np.int32).reshape(len(steps), len(keys)),
        wall_contact=np.array([m["wall_contact"] for m in steps], dtype=bool),
        particle_step=np.array([m["step"] for m in clouds], dtype=np.int64),
        particle_offset=offsets(len(m["weight"]) for m in clouds),
        particles=np.array([[decode_number(v) for v in values] for m in clouds
                            for values in zip(*(m[c] for c in PARTICLE_COLUMNS))], dtype=float).reshape(-1, 4),
        observation_time_s=np.array([decode_number(m["time_s"]) for m in observations], dtype=float),
        observation_pose=np.array([[decode_number(m["pose"][k]) for k in ("x_m", "y_m", "heading_rad")]
                                   for m in observations], dtype=float).reshape(-1, 3),
        observation_sigma=np.array([[decode_number(v) for v in m["sigma"]] for m in observations],
                                   dtype=float).reshape(-1, 3),
        surface_offset=offsets(len(m["surface"]) for m in observations),
        surface=_converted(surfaces, np.array(units.surface_scale), flags and metadata.get("surface_float32") == "true"),
        map_segments=np.array(json.loads(metadata["map_segments"]), dtype=float).reshape(-1, 6),
        table_size_cm=np.array(json.loads(metadata["table_size_cm"]), dtype=float),
        footprint=np.array(json.loads(metadata["footprint"]), dtype=float),
        sensor_port=ports,
        sensor_kind=np.array([s["kind"] for s in sensors], dtype=np.int64),
        sensor_mount=np.array([s["mount"] for s in sensors], dtype=float).reshape(-1, 4),
        sensor_name=names,
        meta=_run_meta(metadata),
        odometry_pose=_odometry_poses(messages.get(ODOMETRY_TOPIC, []), metadata.get("odometry_float32") == "true"),
        particle_covariance=_covariances(clouds),
    )


def _odometry_poses(messages: list[dict[str, Any]], float32: bool) -> np.ndarray:
    """The measured poses (cm, cm, rad) of ``/kestrix/odometry``, written in metres."""
    rows = np.array([[decode_number(m["measured_pose"][k]) for k in ("x_m", "y_m", "heading_rad")] for m in messages],
                    dtype=float).reshape(-1, 3)
    return np.column_stack([_converted(rows[:, :2], 100.0, float32), rows[:, 2]])


def _covariances(clouds: list[dict[str, Any]]) -> np.ndarray:
    """The cloud covariances (K, 3, 3) that came with the particle samples; none unless every sample has one."""
    if not clouds or not all("covariance" in m for m in clouds):
        return np.zeros((0, 3, 3))
    return np.array([covariance_matrix(m["covariance"], decode_number) for m in clouds], dtype=float).reshape(-1, 3, 3)


def _run_meta(metadata: dict[str, str]) -> dict[str, str]:
    meta = json.loads(metadata.get("meta", "{}"))
    if not isinstance(meta, dict) or not all(isinstance(k, str) and isinstance(v, str) for k, v in meta.items()):
        raise TypeError("the run's 'meta' is not a table of texts")
    return meta
