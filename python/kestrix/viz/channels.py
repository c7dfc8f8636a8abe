"""A run's channels as Foxglove shows them, shared by recordings and the live server.

One convention, in metres and radians on every channel:

- Foxglove's well-known messages, built with foxglove-sdk's typed classes (Protobuf on the wire):
  ``/map`` and ``/robot`` (``foxglove.SceneUpdate``: the table, lines and walls; the footprint,
  heading arrow, sensor rays and points, wall contact), ``/tf`` (``foxglove.FrameTransform``
  map -> base_link, the true pose), ``/pose/estimate`` (``foxglove.PoseInFrame``),
  ``/path/truth``, ``/path/estimate`` and ``/particles`` (``foxglove.PosesInFrame``).
- kestrix's own, JSON with the schemas in :data:`SCHEMAS` (units in every field name):
  ``/kestrix/step`` (time, true pose, estimate and its error, motors, sensors, wall contact),
  ``/kestrix/particles`` (with the whole cloud's covariance where the service gives it) and
  ``/kestrix/observation``; for a robot with imperfections also ``/kestrix/odometry`` (the true
  pose beside what the odometry measured, heading from the IMU, and the drift between them).

Where a particle sample carries the cloud's covariance, ``/robot`` holds a second entity,
``estimate_uncertainty``: the position's 2-sigma ellipse about the estimate, as a line loop that
stands until the next sample replaces it.

Timestamps are simulated time in nanoseconds from the run's start. With several robots on one
table the robot's channels go under ``/robots/<name>`` (see :func:`topic`).
"""

from __future__ import annotations

import math
from typing import Any, Callable, Iterator

import numpy as np

from kestrix.map import MapSegment
from kestrix.viz import scene
from kestrix.viz._deps import require
from kestrix.viz.foxglove import COVARIANCE_FIELDS as COVARIANCE_KEYS
from kestrix.viz.foxglove import CLEAR, CONTACT, DETECTED, RAY, ROBOT, TABLE, TAPE, UNCERTAINTY, WALL, Colour
from kestrix.viz.recording import Recording

CM = 0.01  # metres per centimetre
STEP_TOPIC, PARTICLES_TOPIC, OBSERVATION_TOPIC = "/kestrix/step", "/kestrix/particles", "/kestrix/observation"
ODOMETRY_TOPIC = "/kestrix/odometry"  # only in recordings of a robot with imperfections
UNCERTAINTY_ENTITY = "estimate_uncertainty"
CONTACT_TOPIC = "/arena/contacts"  # robot-robot contacts of a run with several robots
FOXGLOVE_TOPICS = {
    "/map": "SceneUpdate", "/robot": "SceneUpdate", "/tf": "FrameTransform", "/pose/estimate": "PoseInFrame",
    "/path/truth": "PosesInFrame", "/path/estimate": "PosesInFrame", "/particles": "PosesInFrame",
}
LABEL_OFFSET_M = 0.02  # a robot's name sits this far beyond its footprint's upper right corner, both ways
PATH_MESSAGES = 30  # path snapshots per recorded run
PATH_POINTS = 300  # at most this many poses in one path snapshot



def topic(name: str, robot: str | None = None) -> str:
    """The topic of channel ``name`` ("/tf", ...) for ``robot`` (None: the only robot of the run)."""
    return name if robot is None else f"/robots/{robot}{name}"


def _number(description: str) -> dict[str, Any]:
    return {"type": "number", "description": description}


def _nullable(description: str) -> dict[str, Any]:
    return {"type": ["number", "null"], "description": description + "; null when unknown"}


def _pose_schema(what: str, nullable: bool = False) -> dict[str, Any]:
    field = _nullable if nullable else _number
    return {"type": "object", "required": ["x_m", "y_m", "heading_rad"], "description": what, "properties": {
        "x_m": field("x, metres"), "y_m": field("y, metres"), "heading_rad": field("heading, radians (0 is +x)")}}


def covariance_record(matrix: np.ndarray, number: Callable[[float], Any]) -> dict[str, Any]:
    """A (3, 3) covariance as its nine named entries, each written by ``number``."""
    return {key: number(float(matrix[row, column])) for key, _, row, column in COVARIANCE_KEYS}


def covariance_matrix(record: dict[str, Any], number: Callable[[Any], float]) -> np.ndarray:
    """The (3, 3) covariance of its nine named entries, each read by ``number``."""
    matrix = np.zeros((3, 3))
    for key, _, row, column in COVARIANCE_KEYS:
        matrix[row, column] = number(record[key])
    return matrix


_SIGMA = {"type": ["number", "string"], "description": "standard deviation (metres, metres, radians); the text "
                                                      "\"inf\" for an axis not measured"}
SCHEMAS: dict[str, dict[str, Any]] = {
    "kestrix.Step": {
        "title": "kestrix.Step", "type": "object", "description": "One simulated step of a run",
        "required": ["time_s", "true_pose", "estimate", "estimate_error_m", "motor_percent", "sensors", "wall_contact"],
        "properties": {
            "time_s": _number("simulated time, seconds"),
            "true_pose": _pose_schema("the simulator's true pose of the robot's rotation centre"),
            "estimate": _pose_schema("the localization's estimate", nullable=True),
            "estimate_error_m": _nullable("distance from the estimate to the true position, metres"),
            "motor_percent": {"type": "array", "items": {"type": "integer", "minimum": -100, "maximum": 100},
                              "description": "signed command per motor port, percent"},
            "sensors": {"type": "object", "additionalProperties": {"type": "integer"},
                        "description": "raw analog reading per sensor name (0 to 1023)"},
            "wall_contact": {"type": "boolean", "description": "the footprint touched a wall in this step"}}},
    "kestrix.Particles": {
        "title": "kestrix.Particles", "type": "object", "description": "A sample of the localization's particle cloud",
        "required": ["time_s", "step", "x_m", "y_m", "heading_rad", "weight"],
        "properties": {
            "time_s": _number("simulated time, seconds"),
            "step": {"type": "integer", "minimum": 0, "description": "index of the step in the recording"},
            "x_m": {"type": "array", "items": _number("x, metres")},
            "y_m": {"type": "array", "items": _number("y, metres")},
            "heading_rad": {"type": "array", "items": _number("heading, radians")},
            "weight": {"type": "array", "items": _number("normalised weight")},
            "covariance": {"type": "object", "required": [key for key, *_ in COVARIANCE_KEYS],
                           "description": "the whole cloud's weighted covariance of (x, y, heading); a name's "
                                          "units multiply (m_m: square metres, m_rad: metre radians); absent "
                                          "when the service gives none",
                           "properties": {key: _number(what) for key, what, *_ in COVARIANCE_KEYS}}}},
    "kestrix.Observation": {
        "title": "kestrix.Observation", "type": "object", "description": "An observation given to the localization",
        "required": ["time_s", "pose", "sigma", "surface"],
        "properties": {
            "time_s": _number("simulated time, seconds"),
            "pose": _pose_schema("the observed pose"),
            "sigma": {"type": "array", "minItems": 3, "maxItems": 3, "items": _SIGMA},
            "surface": {"type": "array", "description": "surface sensor readings", "items": {
                "type": "object", "required": ["kind", "forward_m", "strafe_m", "detected", "sigma_m"], "properties": {
                    "kind": {"type": "integer", "description": "surface kind (0: line)"},
                    "forward_m": _number("sensor offset ahead of the rotation centre, metres"),
                    "strafe_m": _number("sensor offset to the left of the rotation centre, metres"),
                    "detected": {"type": "boolean", "description": "the sensor saw the surface"},
                    "sigma_m": _number("standard deviation of the reading's position, metres")}}}}},
}
ODOMETRY_SCHEMA = {
    "title": "kestrix.Odometry", "type": "object",
    "description": "The true pose beside what the coprocessor's odometry measured, one message per step",
    "required": ["time_s", "true_pose", "measured_pose", "position_drift_m", "heading_drift_rad"],
    "properties": {
        "time_s": _number("simulated time, seconds"),
        "true_pose": _pose_schema("the simulator's true pose of the robot's rotation centre"),
        "measured_pose": _pose_schema("the odometry's pose: wheel odometry for x and y, the IMU for the heading",
                                      nullable=True),
        "position_drift_m": _nullable("distance from the measured to the true position, metres"),
        "heading_drift_rad": _nullable("measured minus true heading, radians, wrapped into [-pi, pi]")}}
OWN_TOPICS = {STEP_TOPIC: "kestrix.Step", PARTICLES_TOPIC: "kestrix.Particles", OBSERVATION_TOPIC: "kestrix.Observation"}


def odometry_record(recording: Recording, i: int, number: Callable[[float], Any]) -> dict[str, Any]:
    """The ``/kestrix/odometry`` message of step ``i``, each float written by ``number`` (JSON has no NaN)."""
    (x, y), (mx, my) = recording.true_pose[i, :2] * CM, recording.odometry_pose[i, :2] * CM
    theta, measured_theta = float(recording.true_pose[i, 2]), float(recording.odometry_pose[i, 2])
    return {"time_s": float(recording.time_s[i]),
            "true_pose": {"x_m": number(x), "y_m": number(y), "heading_rad": number(theta)},
            "measured_pose": {"x_m": number(mx), "y_m": number(my), "heading_rad": number(measured_theta)},
            "position_drift_m": number(math.hypot(mx - x, my - y)),
            "heading_drift_rad": number(math.remainder(measured_theta - theta, math.tau))}


def uncertainty_ellipses(recording: Recording) -> dict[int, np.ndarray]:
    """Step -> points (N, 2) in metres of the estimate's 2-sigma position ellipse, at each particle
    sample that has the cloud's covariance and a finite estimate."""
    if not recording.has_covariance:
        return {}
    ellipses = {}
    for step, covariance in zip(recording.particle_step.tolist(), recording.particle_covariance):
        centre = recording.estimate[step, :2]
        if np.isfinite(centre).all() and np.isfinite(covariance[:2, :2]).all():
            ellipses[step] = scene.covariance_ellipse(centre, covariance[:2, :2])
    return ellipses


def json_number(value: float) -> float | str | None:
    """A float as JSON takes it: NaN as null, infinities as the texts "inf" and "-inf"."""
    if math.isfinite(value):
        return value
    return None if math.isnan(value) else ("inf" if value > 0 else "-inf")


def sdk() -> Any:
    """foxglove-sdk's message classes (the ``viz`` extra)."""
    return require("foxglove.messages", "Writing Foxglove messages", "foxglove-sdk")


class RunMessages:
    """Builds the messages of a recording's steps: geometry once for all steps, messages per step."""

    def __init__(self, recording: Recording, *, frame: str = "base_link", colour: Colour = ROBOT,
                 label: str | None = None):
        self.m = sdk()
        self.recording = recording
        # the robot's frame in /tf, its colour in /robot and the name shown beside it there
        self.frame, self.colour, self.label = frame, colour, label
        shape = recording.footprint_shape()
        self.truth_m = recording.true_pose * np.array([CM, CM, 1.0])
        self.corners = scene.footprint_corners(recording.true_pose, shape).reshape(-1, 4, 2) * CM
        self.tips = scene.heading_tip(recording.true_pose, shape).reshape(-1, 2) * CM
        self.rays = [np.stack([start, end], axis=1) * CM for start, end in scene.distance_rays(recording)]
        self.line_sensors = [(points * CM, seen) for points, seen in scene.line_sensors(recording)]
        keys = sensor_keys(recording.sensor_name, recording.sensor_port)
        self.sensor_keys = keys
        self.ellipses = uncertainty_ellipses(recording)

    # --- Foxglove's messages -------------------------------------------------------------------------

    def _pose(self, x: float, y: float, heading: float, z: float = 0.0) -> Any:
        m = self.m
        half = heading / 2.0
        return m.Pose(position=m.Vector3(x=x, y=y, z=z), orientation=m.Quaternion(x=0.0, y=0.0, z=math.sin(half),
                                                                                   w=math.cos(half)))

    def _colour(self, rgba: Colour) -> Any:
        return self.m.Color(r=rgba[0], g=rgba[1], b=rgba[2], a=rgba[3])

    def _line(self, kind: str, points: np.ndarray, thickness_m: float, rgba: Colour) -> Any:
        m = self.m
        return m.LinePrimitive(type=getattr(m.LinePrimitiveLineType, kind), pose=self._pose(0.0, 0.0, 0.0),
                               thickness=thickness_m, points=[m.Point3(x=x, y=y, z=0.002) for x, y in points.tolist()],
                               color=self._colour(rgba))

    def _sphere(self, x: float, y: float, size_m: float, rgba: Colour) -> Any:
        m = self.m
        return m.SpherePrimitive(pose=self._pose(x, y, 0.0, 0.005), size=m.Vector3(x=size_m, y=size_m, z=size_m),
                                 color=self._colour(rgba))

    def _entity(self, stamp: Any, name: str, **primitives: Any) -> Any:
        return self.m.SceneEntity(timestamp=stamp, frame_id="map", id=name, **primitives)

    def map_scene(self, stamp: Any) -> Any:
        """The table, its painted lines and its walls."""
        m, recording = self.m, self.recording
        width, height = (recording.table_size_cm * CM).tolist()
        cubes = []
        if width > 0 and height > 0:
            cubes.append(m.CubePrimitive(pose=self._pose(width / 2, height / 2, 0.0, -0.006),
                                         size=m.Vector3(x=width, y=height, z=0.01), color=self._colour(TABLE)))
        lines = []
        walls = scene.wall_outlines(recording) * CM
        if len(walls):
            lines.append(self._line("LineList", walls.reshape(-1, 2), 0.01, WALL))
        for kind, x1, y1, x2, y2, width_cm in recording.map_segments.tolist():
            if int(kind) == MapSegment.LINE:
                lines.append(self._line("LineList", np.array([[x1, y1], [x2, y2]]) * CM, max(width_cm, 0.5) * CM, TAPE))
        return m.SceneUpdate(entities=[self._entity(stamp, "table", cubes=cubes, lines=lines)])

    def robot_scene(self, i: int, stamp: Any) -> Any:
        """The robot at step ``i``: footprint, heading arrow, distance rays, line sensors, wall contact."""
        m = self.m
        x, y, theta = self.truth_m[i].tolist()
        length = max(float(np.hypot(*(self.tips[i] - (x, y)))), 0.02)
        lines = [self._line("LineLoop", self.corners[i], 0.006, self.colour)]
        if self.rays:
            lines.append(self._line("LineList", np.concatenate([ray[i] for ray in self.rays]), 0.003, RAY))
        spheres = [self._sphere(*points[i].tolist(), 0.015, DETECTED if seen[i] else CLEAR)
                   for points, seen in self.line_sensors]
        if self.recording.wall_contact[i]:
            spheres.append(self._sphere(x, y, 0.04, CONTACT))
        arrow = m.ArrowPrimitive(pose=self._pose(x, y, theta, 0.01), shaft_length=length * 0.7,
                                 shaft_diameter=length * 0.12, head_length=length * 0.3, head_diameter=length * 0.3,
                                 color=self._colour(self.colour))
        texts = []
        if self.label is not None:
            tx, ty = (self.corners[i].max(axis=0) + LABEL_OFFSET_M).tolist()
            texts.append(m.TextPrimitive(pose=self._pose(tx, ty, 0.0, 0.05), billboard=True, font_size=14.0,
                                         scale_invariant=True, color=self._colour(self.colour), text=self.label))
        entities = [self._entity(stamp, "robot", lines=lines, spheres=spheres, arrows=[arrow], texts=texts)]
        if i in self.ellipses:
            entities.append(self._entity(stamp, UNCERTAINTY_ENTITY,
                                         lines=[self._line("LineLoop", self.ellipses[i], 0.004, UNCERTAINTY)]))
        return m.SceneUpdate(entities=entities)

    def poses(self, stamp: Any, rows: np.ndarray) -> Any:
        return self.m.PosesInFrame(timestamp=stamp, frame_id="map", poses=[self._pose(*row) for row in rows.tolist()])

    # --- the messages of a step ----------------------------------------------------------------------

    def step(self, i: int, log_time: int) -> Iterator[tuple[str, Any]]:
        """(topic, message) of step ``i``: SDK messages, and a dict for ``/kestrix/step``."""
        m, recording = self.m, self.recording
        stamp = timestamp(log_time)
        yield STEP_TOPIC, self.step_record(i)
        x, y, theta = self.truth_m[i].tolist()
        yield "/tf", m.FrameTransform(timestamp=stamp, parent_frame_id="map", child_frame_id=self.frame,
                                      translation=m.Vector3(x=x, y=y, z=0.0),
                                      rotation=m.Quaternion(x=0.0, y=0.0, z=math.sin(theta / 2), w=math.cos(theta / 2)))
        estimate = recording.estimate[i]
        if np.isfinite(estimate).all():
            yield "/pose/estimate", m.PoseInFrame(timestamp=stamp, frame_id="map", pose=self._pose(*estimate.tolist()))
        yield "/robot", self.robot_scene(i, stamp)
        if recording.has_odometry:
            yield ODOMETRY_TOPIC, odometry_record(recording, i, json_number)

    def step_record(self, i: int) -> dict[str, Any]:
        recording = self.recording
        x, y, heading = self.truth_m[i].tolist()
        ex, ey, eh = recording.estimate[i].tolist()
        error = math.hypot(ex - x, ey - y)
        return {
            "time_s": float(recording.time_s[i]),
            "true_pose": {"x_m": x, "y_m": y, "heading_rad": heading},
            "estimate": {"x_m": json_number(ex), "y_m": json_number(ey), "heading_rad": json_number(eh)},
            "estimate_error_m": json_number(error),
            "motor_percent": recording.motor_percent[i].tolist(),
            "sensors": dict(zip(self.sensor_keys, recording.sensor_reading[i].tolist())),
            "wall_contact": bool(recording.wall_contact[i]),
        }

    def paths(self, last: int, log_time: int, stride: int = 1) -> Iterator[tuple[str, Any]]:
        """The true and estimated paths up to step ``last`` (every ``stride``-th pose and the last)."""
        chosen = sorted(set(range(0, last + 1, stride)) | {last})
        return self.path_messages(log_time, self.truth_m[chosen], self.recording.estimate[chosen])

    def path_messages(self, log_time: int, truth_m: np.ndarray, estimate: np.ndarray) -> Iterator[tuple[str, Any]]:
        """Paths through the given poses (metres, radians); estimates that are not finite are left out."""
        stamp = timestamp(log_time)
        yield "/path/truth", self.poses(stamp, truth_m)
        estimate = estimate[np.isfinite(estimate).all(axis=1)]
        if len(estimate):
            yield "/path/estimate", self.poses(stamp, estimate)

    def particles(self, sample: int, log_time: int) -> Iterator[tuple[str, Any]]:
        recording = self.recording
        cloud = recording.particles_of(sample)
        step = int(recording.particle_step[sample])
        yield "/particles", self.poses(timestamp(log_time), cloud[:, :3])
        record: dict[str, Any] = {"time_s": float(recording.time_s[step]), "step": step}
        record.update({name: cloud[:, column].tolist() for column, name in enumerate(("x_m", "y_m", "heading_rad", "weight"))})
        if recording.has_covariance:
            record["covariance"] = covariance_record(recording.particle_covariance[sample], json_number)
        yield PARTICLES_TOPIC, record

    def observation(self, o: int) -> dict[str, Any]:
        recording = self.recording
        x, y, heading = recording.observation_pose[o].tolist()
        return {"time_s": float(recording.observation_time_s[o]), "pose": {"x_m": x, "y_m": y, "heading_rad": heading},
                "sigma": [json_number(v) for v in recording.observation_sigma[o].tolist()],
                "surface": [{"kind": int(kind), "forward_m": forward * CM, "strafe_m": strafe * CM,
                             "detected": bool(detected), "sigma_m": sigma * CM}
                            for kind, forward, strafe, detected, sigma in recording.surface_of(o).tolist()]}


def timestamp(nanoseconds: int) -> Any:
    from foxglove.messages import Timestamp

    return Timestamp(nanoseconds // 1_000_000_000, nanoseconds % 1_000_000_000)


def nanoseconds(time_s: float) -> int:
    return max(int(round(time_s * 1e9)), 0)


def sensor_keys(names: np.ndarray, ports: np.ndarray) -> list[str]:
    """Field names of the sensors in ``/kestrix/step``: their labels, or port names where labels repeat."""
    labels = [str(name) for name in names]
    return [label if labels.count(label) == 1 else f"port{port}" for label, port in zip(labels, ports.tolist())]
