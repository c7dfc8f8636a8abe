"""Calibration sets the program reads, recorded as inputs and served again on replay.

While a recording or a replay runs, ``kestrix.tunekeep.get_readings`` and ``has_readings`` go
through the hal's tap like a sensor read: a recording writes down the type, the set name (as an
8-byte digest) and the answer; a replay answers from the recording, so the program sees the
calibration it had on the robot whatever the calibration file at the desk holds, and a read of
another type or set is a divergence. A program that bound the functions to its own names before
the recording or replay started (``from kestrix.tunekeep import get_readings``) reads the file.
Each recording and replay installs this for its length; it stays while any of them runs.
"""

from __future__ import annotations

import hashlib
import struct
import threading
from typing import Any, Callable

from kestrix import hal
from kestrix.replay.events import Call

_original: dict[str, Callable[..., Any]] = {}
_users = [0]
_lock = threading.Lock()


def set_digest(set_name: str | bytes | bytearray) -> bytes:
    """The 8 bytes that stand for a set name in a record."""
    name = set_name.encode() if isinstance(set_name, str) else bytes(set_name)
    return hashlib.blake2b(name, digest_size=8).digest()


def _tapped(call: Call, set_name: str | bytes | bytearray, type_: Any,
            live_answer: Callable[[], tuple[float, float, float]]) -> bytes | None:
    """The record's values, served by a replay or read by ``live_answer`` and recorded; None with neither."""
    digest = set_digest(set_name)
    return hal._tap_input(int(call), int(type_), bytes(16) + digest,
                          lambda: struct.pack("<4f", *live_answer(), 0.0) + digest)


def _get_readings(type: Any, set_name: str | bytes | bytearray = "default") -> list[float]:
    answer: list[float] = []

    def live() -> tuple[float, float, float]:
        answer.extend(_original["get_readings"](type, set_name))
        white, black = (answer + [0.0, 0.0])[:2]
        return float(len(answer)), white, black

    served = _tapped(Call.CALIBRATION_READ, set_name, type, live)
    if served is None:
        return list(_original["get_readings"](type, set_name))
    count, white, black = struct.unpack_from("<3f", served)
    return [white, black][:int(count)]


def _has_readings(type: Any, set_name: str | bytes | bytearray = "default") -> bool:
    def live() -> tuple[float, float, float]:
        return 1.0 if _original["has_readings"](type, set_name) else 0.0, 0.0, 0.0

    served = _tapped(Call.CALIBRATION_PRESENT, set_name, type, live)
    if served is None:
        return bool(_original["has_readings"](type, set_name))
    return struct.unpack_from("<f", served)[0] != 0.0


def install() -> None:
    """Routes calibration reads through the tap from now on; one ``uninstall()`` per call undoes it."""
    from kestrix import tunekeep

    with _lock:
        _users[0] += 1
        if not _original:
            _original["get_readings"], _original["has_readings"] = tunekeep.get_readings, tunekeep.has_readings
            tunekeep.get_readings, tunekeep.has_readings = _get_readings, _has_readings  # type: ignore[assignment]


def uninstall() -> None:
    from kestrix import tunekeep

    with _lock:
        _users[0] = max(_users[0] - 1, 0)
        if _original and _users[0] == 0:
            tunekeep.get_readings = _original.pop("get_readings")  # type: ignore[assignment]
            tunekeep.has_readings = _original.pop("has_readings")  # type: ignore[assignment]
