"""Observations handed to a localization service, shown to the running recording or replay.

While a recording or a replay runs, ``Localization.observe`` first shows the observation's pose
and standard deviations to the hal's tap (an output of the program, like a motor write): the
replay of the calling thread's current platform, else the process-wide recording. Then it hands
the observation to the service as before. Its surface and range measurements follow as one record
each, in order, numbered by their position (modulo 256).
Each recording and replay installs this for its length; it stays while any of them runs.
"""

from __future__ import annotations

import struct
import threading
from typing import Any, Callable

import numpy as np

from kestrix import hal, localization
from kestrix.replay.events import Call

_original: list[Callable[[Any, Any], None]] = []
_users = [0]
_lock = threading.Lock()


def show_to_tap(observation: localization.Observation) -> None:
    """The observation as outputs: its pose (singles, as Pose holds them), its sigma (doubles), then each
    surface measurement (kind, offset cm, detected as singles; sigma_cm a double) and each range
    measurement (offset cm, mount angle rad, range and maximum range cm: singles)."""
    pose = observation.pose
    hal._tap_output(int(Call.OBSERVATION), 0, struct.pack("<6f", pose.x, pose.y, pose.heading, pose.z, 0.0, 0.0))
    hal._tap_output(int(Call.OBSERVATION_SIGMA), 0, struct.pack("<3d", *observation.sigma))
    for index, surface in enumerate(observation.surface_measurements):
        hal._tap_output(int(Call.OBSERVATION_SURFACE), index % 256, struct.pack(
            "<4fd", int(surface.kind), *surface.sensor, 1.0 if surface.detected else 0.0, surface.sigma_cm))
    for index, ranged in enumerate(observation.range_measurements):
        hal._tap_output(int(Call.OBSERVATION_RANGE), index % 256, struct.pack(
            "<6f", *ranged.sensor, ranged.mount_angle_rad, ranged.range_cm, ranged.max_range_cm, 0.0))


def observation_of(records: list[np.void]) -> localization.Observation:
    """The observation that ``show_to_tap`` showed as ``records`` (pose, sigma, then its measurements)."""
    from kestrix.foundation import Pose

    pose, sigma, *measurements = records
    x, y, heading, z = pose["values"][:4].tolist()
    surfaces, ranges = [], []
    for record in measurements:
        values = record["values"]
        if int(record["call"]) == Call.OBSERVATION_SURFACE:
            kind, forward, strafe, detected = values[:4].tolist()
            surfaces.append(localization.SurfaceMeasurement(localization.SurfaceKind(int(kind)), (forward, strafe),
                                                            detected != 0.0, float(values[4:].view("<f8")[0])))
        else:
            forward, strafe, angle, range_cm, max_range_cm = values[:5].tolist()
            ranges.append(localization.Observation.RangeMeasurement((forward, strafe), angle, range_cm, max_range_cm))
    return localization.Observation(Pose(x, y, z, heading), sigma["values"].view("<f8").tolist(), surfaces, ranges)


def original_observe(service: Any, observation: localization.Observation) -> None:
    """``Localization.observe`` without the tap."""
    (_original[0] if _original else localization.Localization.observe)(service, observation)


def _observe(service: Any, observation: localization.Observation) -> None:
    show_to_tap(observation)
    _original[0](service, observation)


def install() -> None:
    """Shows observations to the taps from now on; one ``uninstall()`` per call undoes it."""
    with _lock:
        _users[0] += 1
        if not _original:
            _original.append(localization.Localization.observe)
            localization.Localization.observe = _observe  # type: ignore[method-assign,assignment]


def uninstall() -> None:
    with _lock:
        _users[0] = max(_users[0] - 1, 0)
        if _original and _users[0] == 0:
            localization.Localization.observe = _original.pop()  # type: ignore[method-assign,assignment]
