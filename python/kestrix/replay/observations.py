"""Observations handed to a localization service, shown to the running recording or replay.

While a recording or a replay runs, ``Localization.observe`` first shows the observation's pose
and standard deviations to the hal's tap (an output of the program, like a motor write): the
replay of the calling thread's current platform, else the process-wide recording. Then it hands
the observation to the service as before. Surface and range measurements are not recorded.
Each recording and replay installs this for its length; it stays while any of them runs.
"""

from __future__ import annotations

import struct
import threading
from typing import Any, Callable

from kestrix import hal, localization
from kestrix.replay.events import Call

_original: list[Callable[[Any, Any], None]] = []
_users = [0]
_lock = threading.Lock()


def show_to_tap(observation: localization.Observation) -> None:
    """The observation as two outputs: its pose (singles, as Pose holds them) and its sigma (doubles)."""
    pose = observation.pose
    hal._tap_output(int(Call.OBSERVATION), 0, struct.pack("<6f", pose.x, pose.y, pose.heading, pose.z, 0.0, 0.0))
    hal._tap_output(int(Call.OBSERVATION_SIGMA), 0, struct.pack("<3d", *observation.sigma))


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
