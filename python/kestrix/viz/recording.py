"""A run as arrays, and the recorder that samples it from the mock platform step by step.

Units: the simulator's arrays (true pose, map, footprint, sensor mounts) are in centimetres and
radians; the localization's (estimate, particles, observations) in metres and radians, as the two
modules report them. Nothing is converted on the way in, so a recording holds exactly what the
run produced.
"""

from __future__ import annotations

import csv
import json
import os
from dataclasses import dataclass, field, fields
from pathlib import Path
from typing import Any, Iterable

import numpy as np

from kestrix import map as table_map
from kestrix import sim
from kestrix.viz.paths import atomic_output, check_output_path

__all__ = ["ANALOG_PORTS", "DISTANCE_SENSOR", "LINE_SENSOR", "MOTOR_PORTS", "Footprint", "Recording", "RecordingError",
           "SensorSpec", "check_output_path", "footprint_of", "map_array", "offsets", "sensors_of", "world_map_of"]

# The simulator's numbers, as recordings store them (a sensor on a port from ANALOG_PORTS up reads 0).
LINE_SENSOR, DISTANCE_SENSOR = int(sim.SensorKind.LINE_SENSOR), int(sim.SensorKind.DISTANCE_SENSOR)
MOTOR_PORTS, ANALOG_PORTS = sim.MOTOR_PORTS, sim.ANALOG_PORTS
PARTICLE_COLUMNS = ("x_m", "y_m", "heading_rad", "weight")
SURFACE_COLUMNS = ("kind", "forward_cm", "strafe_cm", "detected", "sigma_cm")


@dataclass(frozen=True)
class Footprint:
    """The robot's rectangle: size and the rotation centre's offsets, centimetres."""

    width_cm: float = 18.0
    length_cm: float = 18.0
    rotation_center_forward_cm: float = 0.0
    rotation_center_strafe_cm: float = 0.0

    def as_array(self) -> np.ndarray:
        return np.array([self.width_cm, self.length_cm, self.rotation_center_forward_cm, self.rotation_center_strafe_cm])

    def robot(self) -> sim.RobotConfig:
        """A ``sim.RobotConfig`` of this size, for the simulator's geometry functions."""
        return sim.RobotConfig(width_cm=self.width_cm, length_cm=self.length_cm,
                               rotation_center_forward_cm=self.rotation_center_forward_cm,
                               rotation_center_strafe_cm=self.rotation_center_strafe_cm)


class RecordingError(ValueError):
    """A file that is not a readable kestrix recording; the message names the file."""


@dataclass(frozen=True)
class SensorSpec:
    """One sensor attached to the simulated robot: where it sits and what it reports.

    ``forward_cm``/``strafe_cm`` are the mount's body-frame offsets (cm); ``mount_angle_rad`` and
    ``max_range_cm`` describe a distance sensor's ray.
    """

    port: int
    kind: int = LINE_SENSOR
    forward_cm: float = 0.0
    strafe_cm: float = 0.0
    mount_angle_rad: float = 0.0
    max_range_cm: float = 100.0
    name: str = ""

    def __post_init__(self) -> None:
        if isinstance(self.kind, sim.SensorKind):
            object.__setattr__(self, "kind", int(self.kind))
        if self.kind not in (LINE_SENSOR, DISTANCE_SENSOR):
            raise ValueError(f"SensorSpec {self.name or self.port!r}: kind={self.kind!r} is not a sensor kind "
                             f"(LINE_SENSOR {LINE_SENSOR}, DISTANCE_SENSOR {DISTANCE_SENSOR})")

    @property
    def label(self) -> str:
        return self.name or f"port{self.port}"

    def attach(self) -> None:
        """Attaches this sensor to the mock platform's simulated robot."""
        if self.kind == DISTANCE_SENSOR:
            sim.mock.attach_distance_sensor(self.port, self.forward_cm, self.strafe_cm, self.mount_angle_rad,
                                            self.max_range_cm, self.name)
        else:
            sim.mock.attach_line_sensor(self.port, self.forward_cm, self.strafe_cm, self.name)


def sensors_of(robot: Any) -> list[SensorSpec]:
    """The sensors listed in a ``sim.RobotConfig`` (distance sensors looking straight ahead, 100 cm)."""
    return [SensorSpec(m.analog_port, kind, m.forward_cm, m.strafe_cm, name=m.name)
            for kind, mounts in ((LINE_SENSOR, robot.line_sensors), (DISTANCE_SENSOR, robot.distance_sensors))
            for m in mounts]


def footprint_of(robot: Any) -> Footprint:
    """The footprint of a ``sim.RobotConfig`` (or a default 18 x 18 cm robot for None)."""
    if robot is None:
        return Footprint()
    if isinstance(robot, Footprint):
        return robot
    return Footprint(robot.width_cm, robot.length_cm, robot.rotation_center_forward_cm, robot.rotation_center_strafe_cm)


def map_array(table: Any) -> tuple[np.ndarray, np.ndarray]:
    """A ``WorldMap`` as segment rows (kind, x1, y1, x2, y2, stroke_width_cm) and its (width, height), cm."""
    rows = [(s.kind, s.x1, s.y1, s.x2, s.y2, s.stroke_width_cm) for s in table.segments]
    return np.array(rows, dtype=float).reshape(-1, 6), np.array([table.table_width_cm, table.table_height_cm])


def world_map_of(segments: np.ndarray, table_size_cm: np.ndarray) -> table_map.WorldMap:
    """The ``WorldMap`` of segment rows and a table size as ``map_array`` gives them (its inverse)."""
    return table_map.WorldMap(
        table_width_cm=float(table_size_cm[0]), table_height_cm=float(table_size_cm[1]),
        segments=[table_map.MapSegment(kind=int(kind), x1=x1, y1=y1, x2=x2, y2=y2, stroke_width_cm=width)
                  for kind, x1, y1, x2, y2, width in np.asarray(segments, dtype=float).tolist()])


@dataclass(eq=False)
class Recording:
    """One run, sampled per step. Row i of every per-step array belongs to time ``time_s[i]``.

    Ragged data (particle clouds, surface readings of observations) is stored flat with an offset
    array: the rows of sample k are ``particles[particle_offset[k]:particle_offset[k + 1]]``.
    """

    time_s: np.ndarray  # (T,) simulated seconds
    true_pose: np.ndarray  # (T, 3) x_cm, y_cm, theta_rad
    estimate: np.ndarray  # (T, 3) x_m, y_m, heading_rad; NaN without a localization service
    motor_percent: np.ndarray  # (T, 4) signed percent per motor port
    sensor_reading: np.ndarray  # (T, S) analog value per sensor, in ``sensor_port`` order
    wall_contact: np.ndarray  # (T,) bool: the footprint touched a wall in this step
    particle_step: np.ndarray  # (K,) step index of each particle sample
    particle_offset: np.ndarray  # (K + 1,)
    particles: np.ndarray  # (M, 4) x_m, y_m, heading_rad, weight
    observation_time_s: np.ndarray  # (O,)
    observation_pose: np.ndarray  # (O, 3) x_m, y_m, heading_rad
    observation_sigma: np.ndarray  # (O, 3) m, m, rad; inf on an axis that is not measured
    surface_offset: np.ndarray  # (O + 1,)
    surface: np.ndarray  # (Q, 5) kind, forward_cm, strafe_cm, detected, sigma_cm
    map_segments: np.ndarray  # (G, 6) kind, x1, y1, x2, y2, stroke_width_cm
    table_size_cm: np.ndarray  # (2,) width, height
    footprint: np.ndarray  # (4,) width_cm, length_cm, rotation_center_forward_cm, rotation_center_strafe_cm
    sensor_port: np.ndarray  # (S,)
    sensor_kind: np.ndarray  # (S,) 0 line, 1 distance
    sensor_mount: np.ndarray  # (S, 4) forward_cm, strafe_cm, mount_angle_rad, max_range_cm
    sensor_name: np.ndarray = field(default_factory=lambda: np.array([], dtype=str))  # (S,) labels
    # Kept only where they tell something: empty for an ideal robot and for a run without a cloud.
    odometry_pose: np.ndarray = field(default_factory=lambda: np.zeros((0, 3)))  # (T, 3) x_cm, y_cm, theta_rad measured
    particle_covariance: np.ndarray = field(default_factory=lambda: np.zeros((0, 3, 3)))  # (K, 3, 3) m^2, m rad, rad^2
    # About the run rather than sampled in it: "complete" is "false" for a run that raised, with
    # its exception in "error". Not an array: arrays() and same_as() leave it out.
    meta: dict[str, str] = field(default_factory=dict, compare=False)

    @property
    def steps(self) -> int:
        return len(self.time_s)

    @property
    def duration_s(self) -> float:
        return float(self.time_s[-1] - self.time_s[0]) if self.steps else 0.0

    @property
    def has_estimate(self) -> bool:
        return bool(np.isfinite(self.estimate).any())

    def footprint_shape(self) -> Footprint:
        return Footprint(*(float(v) for v in self.footprint))

    def sensor_specs(self) -> list[SensorSpec]:
        return [SensorSpec(int(port), int(kind), *(float(v) for v in mount), name=str(name))
                for port, kind, mount, name in zip(self.sensor_port, self.sensor_kind, self.sensor_mount, self.sensor_name)]

    def particles_of(self, sample: int) -> np.ndarray:
        """Particle rows (x_m, y_m, heading_rad, weight) of particle sample ``sample``."""
        return self.particles[self.particle_offset[sample]:self.particle_offset[sample + 1]]

    def surface_of(self, observation: int) -> np.ndarray:
        return self.surface[self.surface_offset[observation]:self.surface_offset[observation + 1]]

    def step_at(self, time_s: float) -> int:
        """Index of the last step at or before ``time_s`` (the first step for earlier times)."""
        return max(int(np.searchsorted(self.time_s, time_s, side="right")) - 1, 0)

    @property
    def complete(self) -> bool:
        """False for the part of a run that stopped with an exception (its text is ``meta["error"]``)."""
        return self.meta.get("complete", "true") != "false"

    @property
    def has_odometry(self) -> bool:
        """The run kept what the odometry measured (its robot had imperfections)."""
        return len(self.odometry_pose) > 0

    @property
    def has_covariance(self) -> bool:
        """Each particle sample has the cloud's covariance beside it."""
        return len(self.particle_covariance) > 0

    def arrays(self) -> dict[str, np.ndarray]:
        """Every array by name; the optional ones only where the run has them."""
        optional = {name: getattr(self, name) for name in OPTIONAL_ARRAYS if len(getattr(self, name))}
        return {**{name: getattr(self, name) for name in ARRAY_FIELDS}, **optional}

    def same_as(self, other: Recording) -> bool:
        """Exact equality of every array (NaN equals NaN; dtypes and shapes must match)."""
        mine, theirs = self.arrays(), other.arrays()
        return mine.keys() == theirs.keys() and all(mine[name].dtype == theirs[name].dtype and mine[name].shape == theirs[name].shape
                   and np.array_equal(mine[name], theirs[name], equal_nan=mine[name].dtype.kind == "f")
                   for name in mine)

    def validate(self, source: object = "recording") -> Recording:
        """Itself, once every array has the shape, kind and range the others imply.

        Otherwise a RecordingError naming ``source`` (the file) and the first fault, so a damaged
        file is refused on loading rather than failing later in a plot or an index.
        """
        fault = _first_fault(self)
        if fault:
            raise RecordingError(f"{source}: inconsistent recording: {fault}")
        return self

    def save_npz(self, path: str | os.PathLike[str]) -> Path:
        with atomic_output(path) as stream:
            optional = [name for name in OPTIONAL_ARRAYS if len(getattr(self, name))]
            listing: dict[str, Any] = {OPTIONAL_LISTING: np.array(optional, dtype=str)} if optional else {}
            np.savez_compressed(stream, **self.arrays(), **listing, **{META_ARRAY: np.array(json.dumps(self.meta))})
        return Path(path)

    @classmethod
    def load_npz(cls, path: str | os.PathLike[str]) -> Recording:
        try:
            with np.load(Path(path), allow_pickle=False) as data:
                missing = [name for name in ARRAY_FIELDS if name not in data]
                if missing:
                    raise RecordingError(f"{path}: not a kestrix recording (missing arrays {', '.join(missing)})")
                meta = json.loads(str(data[META_ARRAY])) if META_ARRAY in data else {}
                if not isinstance(meta, dict) or not all(isinstance(v, str) for v in meta.values()):
                    raise RecordingError(f"{path}: the recording's '{META_ARRAY}' is not a table of texts")
                optional = {name: data[name] for name in OPTIONAL_ARRAYS if name in data}
                listed = data[OPTIONAL_LISTING].tolist() if OPTIONAL_LISTING in data else list(optional)
                if sorted(listed) != sorted(optional):  # a damaged name must not drop an array unnoticed
                    raise RecordingError(f"{path}: the recording lists the arrays {', '.join(listed) or 'none'} "
                                         f"beside its own but holds {', '.join(optional) or 'none'}")
                recording = cls(**{name: data[name] for name in ARRAY_FIELDS}, **optional, meta=meta)
        except (RecordingError, FileNotFoundError):
            raise
        except Exception as error:  # a damaged archive fails in zipfile (CRC), numpy or json
            raise RecordingError(f"{path}: not a readable .npz recording ({type(error).__name__}: {error})") from error
        return recording.validate(path)

    def save_csv(self, path: str | os.PathLike[str]) -> Path:
        """The per-step table (time, true pose, estimate, motors, sensors, wall contact) as CSV; with
        the measured odometry pose (odom_x_cm, odom_y_cm, odom_theta_rad, heading from the IMU) last
        when the run kept it."""
        labels = [str(name) for name in self.sensor_name]
        odometry = ["odom_x_cm", "odom_y_cm", "odom_theta_rad"] if self.has_odometry else []
        header = (["time_s", "true_x_cm", "true_y_cm", "true_theta_rad", "est_x_m", "est_y_m", "est_heading_rad"]
                  + [f"motor{port}_percent" for port in range(MOTOR_PORTS)] + labels + ["wall_contact"] + odometry)
        with atomic_output(path, text=True) as stream:
            writer = csv.writer(stream)
            writer.writerow(header)
            for i in range(self.steps):
                writer.writerow([repr(float(self.time_s[i])), *map(repr, self.true_pose[i].tolist()),
                                 *map(repr, self.estimate[i].tolist()), *self.motor_percent[i].tolist(),
                                 *self.sensor_reading[i].tolist(), int(self.wall_contact[i]),
                                 *(map(repr, self.odometry_pose[i].tolist()) if odometry else ())])
        return Path(path)


OPTIONAL_ARRAYS = ("odometry_pose", "particle_covariance")
ARRAY_FIELDS = tuple(f.name for f in fields(Recording) if f.name != "meta" and f.name not in OPTIONAL_ARRAYS)
META_ARRAY = "run_meta_json"
OPTIONAL_LISTING = "optional_arrays"  # names of the optional arrays a .npz holds (only written when it holds any)


# (name, trailing shape, kind) of each array; "T" is the number of steps, the other letters counts of their own.
_LAYOUT = {
    "time_s": ("T", "f"), "true_pose": ("T3", "f"), "estimate": ("T3", "f"), "motor_percent": (f"T{MOTOR_PORTS}", "i"),
    "sensor_reading": ("TS", "i"), "wall_contact": ("T", "b"), "particle_step": ("K", "i"),
    "particle_offset": ("k", "i"), "particles": ("M4", "f"), "observation_time_s": ("O", "f"),
    "observation_pose": ("O3", "f"), "observation_sigma": ("O3", "f"), "surface_offset": ("o", "i"),
    "surface": ("Q5", "f"), "map_segments": ("G6", "f"), "table_size_cm": ("2", "f"), "footprint": ("4", "f"),
    "sensor_port": ("S", "i"), "sensor_kind": ("S", "i"), "sensor_mount": ("S4", "f"), "sensor_name": ("S", "U"),
}


def _first_fault(recording: Recording) -> str | None:
    sizes: dict[str, int] = {}
    for name, (layout, kind) in _LAYOUT.items():
        array = getattr(recording, name)
        if not isinstance(array, np.ndarray) or array.dtype.kind not in (kind, "u" if kind == "i" else kind):
            return f"{name} is not an array of {_KIND_NAMES[kind]}"
        if array.ndim != len(layout):
            return f"{name} has {array.ndim} dimensions, not {len(layout)}"
        for letter, extent in zip(layout, array.shape):
            expected = int(letter) if letter.isdigit() else sizes.setdefault(letter, extent)
            if extent != expected:
                return f"{name} has {extent} rows or columns where {expected} belong"
    return _first_range_fault(recording, sizes)


_KIND_NAMES = {"f": "floats", "i": "integers", "b": "flags", "U": "texts"}


def _first_range_fault(recording: Recording, sizes: dict[str, int]) -> str | None:
    for offsets_name, owner, rows in (("particle_offset", "particle_step", "particles"),
                                      ("surface_offset", "observation_time_s", "surface")):
        bounds = getattr(recording, offsets_name)
        if len(bounds) != len(getattr(recording, owner)) + 1 or bounds[0] != 0 or bounds[-1] != len(getattr(recording, rows)) \
                or (np.diff(bounds) < 0).any():
            return f"{offsets_name} does not split {rows} into one run of rows per entry of {owner}"
    steps = recording.particle_step
    if len(steps) and (steps.min() < 0 or steps.max() >= sizes.get("T", 0) or (np.diff(steps) < 0).any()):
        return "particle_step names steps the recording does not have, or not in order"
    if not np.isfinite(recording.time_s).all() or (np.diff(recording.time_s) < 0).any():
        return "time_s is not a rising sequence of finite times"
    if not np.isin(recording.sensor_kind, (LINE_SENSOR, DISTANCE_SENSOR)).all():
        return "sensor_kind holds a kind other than 0 (line) and 1 (distance)"
    return _first_optional_fault(recording, sizes)


def _first_optional_fault(recording: Recording, sizes: dict[str, int]) -> str | None:
    """An optional array is empty, or has one entry per step (odometry) or per particle sample (covariance)."""
    for name, rows, shape in (("odometry_pose", "T", (3,)), ("particle_covariance", "K", (3, 3))):
        array = getattr(recording, name)
        if not isinstance(array, np.ndarray) or array.dtype.kind != "f":
            return f"{name} is not an array of floats"
        if array.shape[1:] != shape or len(array) not in (0, sizes.get(rows, 0)):
            return f"{name} has shape {array.shape}: neither empty nor {(sizes.get(rows, 0), *shape)}"
    return None


def offsets(lengths: Iterable[int]) -> np.ndarray:
    return np.concatenate([[0], np.cumsum(list(lengths), dtype=np.int64)]).astype(np.int64)


def __getattr__(name: str) -> Any:
    # The recorder and the file formats have modules of their own; these names stay reachable here.
    if name in ("Recorder",):
        from kestrix.viz import recorder

        return getattr(recorder, name)
    if name in ("save", "load", "SAVERS"):
        from kestrix.viz import files

        return getattr(files, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
