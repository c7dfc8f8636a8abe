"""Foxglove's well-known message types as JSON (format 1 recordings): schemas, builders (metres, radians), colours.

Foxglove picks the panel for a channel by its schema name (``foxglove.SceneUpdate`` and so on);
the JSON Schemas below describe the fields this package writes, with Foxglove's field names.
"""

from __future__ import annotations

import math
from typing import Any, Sequence

import numpy as np

LINE_STRIP, LINE_LOOP, LINE_LIST = 0, 1, 2

Colour = tuple[float, float, float, float]
TABLE: Colour = (0.96, 0.95, 0.92, 1.0)
TAPE: Colour = (0.1, 0.1, 0.1, 1.0)
WALL: Colour = (0.45, 0.3, 0.2, 1.0)
ROBOT: Colour = (0.12, 0.47, 0.71, 1.0)
RAY: Colour = (1.0, 0.5, 0.05, 0.9)
DETECTED: Colour = (0.1, 0.1, 0.1, 1.0)
CLEAR: Colour = (1.0, 1.0, 1.0, 1.0)
CONTACT: Colour = (0.84, 0.15, 0.16, 0.8)
UNCERTAINTY: Colour = (0.84, 0.15, 0.16, 0.9)  # the estimate's covariance ellipse, in the estimate's red


def _object(properties: dict[str, Any], title: str | None = None) -> dict[str, Any]:
    schema: dict[str, Any] = {"type": "object", "properties": properties}
    if title:
        schema["title"] = title
    return schema


def _numbers(*names: str) -> dict[str, Any]:
    return _object({name: {"type": "number"} for name in names})


def _array(items: dict[str, Any]) -> dict[str, Any]:
    return {"type": "array", "items": items}


_TIME = _object({"sec": {"type": "integer", "minimum": 0}, "nsec": {"type": "integer", "minimum": 0}})
_VECTOR3, _POINT3 = _numbers("x", "y", "z"), _numbers("x", "y", "z")
_QUATERNION, _COLOUR = _numbers("x", "y", "z", "w"), _numbers("r", "g", "b", "a")
_POSE = _object({"position": _VECTOR3, "orientation": _QUATERNION})
_LINE = _object({"type": {"type": "integer", "description": "0 LINE_STRIP, 1 LINE_LOOP, 2 LINE_LIST"},
                 "pose": _POSE, "thickness": {"type": "number"}, "scale_invariant": {"type": "boolean"},
                 "points": _array(_POINT3), "color": _COLOUR, "colors": _array(_COLOUR),
                 "indices": _array({"type": "integer"})})
_ARROW = _object({"pose": _POSE, "shaft_length": {"type": "number"}, "shaft_diameter": {"type": "number"},
                  "head_length": {"type": "number"}, "head_diameter": {"type": "number"}, "color": _COLOUR})
_SHAPE = _object({"pose": _POSE, "size": _VECTOR3, "color": _COLOUR})
_ENTITY = _object({
    "timestamp": _TIME, "frame_id": {"type": "string"}, "id": {"type": "string"}, "lifetime": _TIME,
    "frame_locked": {"type": "boolean"}, "metadata": _array(_object({"key": {"type": "string"}, "value": {"type": "string"}})),
    "arrows": _array(_ARROW), "cubes": _array(_SHAPE), "spheres": _array(_SHAPE), "cylinders": _array(_SHAPE),
    "lines": _array(_LINE), "triangles": _array(_object({})), "texts": _array(_object({})),
    "models": _array(_object({})),
})

# The entries of a (x, y, heading) covariance in a particle sample, row by row: field, meaning, row, column.
# All nine are kept: a covariance summed in floating point can be a rounding off symmetric.
_AXES = (("x", "m", "metres"), ("y", "m", "metres"), ("heading", "rad", "radians"))
COVARIANCE_FIELDS = tuple(
    (f"var_{name}_{unit}_{unit}", f"variance of {name}, square {words}", row, row) if row == column else
    (f"cov_{name}_{other}_{unit}_{other_unit}", f"covariance of {name} and {other}, {words} times {other_words}", row, column)
    for row, (name, unit, words) in enumerate(_AXES) for column, (other, other_unit, other_words) in enumerate(_AXES))

SCHEMAS: dict[str, dict[str, Any]] = {
    "foxglove.SceneUpdate": _object({
        "deletions": _array(_object({"timestamp": _TIME, "type": {"type": "integer"}, "id": {"type": "string"}})),
        "entities": _array(_ENTITY)}, "foxglove.SceneUpdate"),
    "foxglove.FrameTransform": _object({
        "timestamp": _TIME, "parent_frame_id": {"type": "string"}, "child_frame_id": {"type": "string"},
        "translation": _VECTOR3, "rotation": _QUATERNION}, "foxglove.FrameTransform"),
    "foxglove.PoseInFrame": _object({"timestamp": _TIME, "frame_id": {"type": "string"}, "pose": _POSE},
                                    "foxglove.PoseInFrame"),
    "foxglove.PosesInFrame": _object({"timestamp": _TIME, "frame_id": {"type": "string"}, "poses": _array(_POSE)},
                                     "foxglove.PosesInFrame"),
    "kestrix.Step": _object({
        "time_s": {"type": "number", "description": "simulated time, s"},
        "true_pose": _numbers("x_cm", "y_cm", "theta_rad"),
        "estimate": _numbers("x_m", "y_m", "heading_rad"),
        "motor_percent": _array({"type": "integer"}),
        "sensors": {"type": "object", "additionalProperties": {"type": "integer"},
                    "description": "analog reading per sensor name"},
        "wall_contact": {"type": "boolean"}}, "kestrix.Step"),
    "kestrix.Particles": _object({
        "time_s": {"type": "number"}, "step": {"type": "integer"},
        **{name: _array({"type": ["number", "string"]}) for name in ("x_m", "y_m", "heading_rad", "weight")},
        "covariance": {"type": "object", "description": "the whole cloud's covariance of (x, y, heading); a name's "
                       "units multiply (m_m: square metres); absent when the service gives none",
                       "properties": {key: {"type": ["number", "string"], "description": what}
                                      for key, what, *_ in COVARIANCE_FIELDS}}},
        "kestrix.Particles"),
    "kestrix.Observation": _object({
        "time_s": {"type": "number"}, "pose": _numbers("x_m", "y_m", "heading_rad"),
        "sigma": _array({"type": ["number", "string"]}),
        "surface": _array(_numbers("kind", "forward_cm", "strafe_cm", "detected", "sigma_cm"))},
        "kestrix.Observation"),
}


def stamp(nanoseconds: int) -> dict[str, int]:
    return {"sec": nanoseconds // 1_000_000_000, "nsec": nanoseconds % 1_000_000_000}


def pose(x: float, y: float, heading: float, z: float = 0.0) -> dict[str, Any]:
    """A planar pose: position in metres, heading (rad) about +z as a quaternion."""
    half = heading / 2.0
    return {"position": {"x": x, "y": y, "z": z}, "orientation": {"x": 0.0, "y": 0.0, "z": math.sin(half), "w": math.cos(half)}}


def colour(rgba: Colour) -> dict[str, float]:
    return dict(zip("rgba", rgba))


def frame_transform(time: dict, parent: str, child: str, xy_heading: Sequence[float]) -> dict[str, Any]:
    p = pose(*xy_heading)
    return {"timestamp": time, "parent_frame_id": parent, "child_frame_id": child,
            "translation": p["position"], "rotation": p["orientation"]}


def pose_in_frame(time: dict, frame: str, xy_heading: Sequence[float]) -> dict[str, Any]:
    return {"timestamp": time, "frame_id": frame, "pose": pose(*xy_heading)}


def poses_in_frame(time: dict, frame: str, xy_heading: np.ndarray) -> dict[str, Any]:
    return {"timestamp": time, "frame_id": frame, "poses": [pose(*row) for row in np.asarray(xy_heading).tolist()]}


def entity(time: dict, frame: str, name: str) -> dict[str, Any]:
    """An empty scene entity that lives until replaced (lifetime 0)."""
    return {"timestamp": time, "frame_id": frame, "id": name, "lifetime": {"sec": 0, "nsec": 0},
            "frame_locked": False, "metadata": [], "arrows": [], "cubes": [], "spheres": [], "cylinders": [],
            "lines": [], "triangles": [], "texts": [], "models": []}


def scene_update(entities: list[dict]) -> dict[str, Any]:
    return {"deletions": [], "entities": entities}


def line(kind: int, points: np.ndarray, thickness_m: float, rgba: Colour, colours: Any = None) -> dict[str, Any]:
    return {"type": kind, "pose": pose(0.0, 0.0, 0.0), "thickness": thickness_m, "scale_invariant": False,
            "points": [{"x": x, "y": y, "z": 0.002} for x, y in np.asarray(points).tolist()],
            "color": colour(rgba), "colors": [], "indices": []}


def arrow(xy_heading: Sequence[float], length_m: float, rgba: Colour) -> dict[str, Any]:
    return {"pose": pose(*xy_heading, z=0.01), "shaft_length": length_m * 0.7, "shaft_diameter": length_m * 0.12,
            "head_length": length_m * 0.3, "head_diameter": length_m * 0.3, "color": colour(rgba)}


def sphere(xy: np.ndarray, size_m: float, rgba: Colour) -> dict[str, Any]:
    return {"pose": pose(float(xy[0]), float(xy[1]), 0.0, z=0.005), "size": {"x": size_m, "y": size_m, "z": size_m},
            "color": colour(rgba)}


def text(xy: Sequence[float], words: str, rgba: Colour, font_size_px: float = 14.0) -> dict[str, Any]:
    """A label at ``xy`` (m) that faces the viewer and keeps its size on screen."""
    return {"pose": pose(float(xy[0]), float(xy[1]), 0.0, z=0.05), "billboard": True, "font_size": font_size_px,
            "scale_invariant": True, "color": colour(rgba), "text": words}


def cube(centre: Sequence[float], size: Sequence[float], rgba: Colour) -> dict[str, Any]:
    p = pose(centre[0], centre[1], 0.0, z=centre[2])
    return {"pose": p, "size": dict(zip("xyz", size)), "color": colour(rgba)}
