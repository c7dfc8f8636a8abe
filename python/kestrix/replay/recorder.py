"""Recording every hal call of a running program into an MCAP file.

The hal's native recorder appends each call to a bounded ring in the calling thread (no Python
object, no allocation, no lock); a writer thread drains the ring every ``chunk_s`` seconds and
writes the chunk (see ``files``). A full ring drops calls and counts them in the file.
"""

from __future__ import annotations

import os
import threading
from collections.abc import Callable, Iterator, Mapping
from contextlib import contextmanager
from pathlib import Path
from typing import Any

from kestrix import hal
from kestrix.replay import calibration, observations
from kestrix.replay.events import EVENT_DTYPE
from kestrix.replay.files import RecordingWriter

DEFAULT_CAPACITY_EVENTS = 1 << 17
"""Records the ring holds: 131072 × 48 bytes = 6 MiB, with the drain buffer under 8 MiB in all."""
DEFAULT_CHUNK_S = 0.1
DRAIN_EVENTS = 1 << 14
"""Records moved per drain call (640 KiB)."""


class RecordingSession:
    """A recording in progress: ``stop()`` ends it (the ``with`` block of ``record`` does)."""

    def __init__(self, path: str | os.PathLike[str], *, capacity_events: int, chunk_s: float,
                 metadata: Mapping[str, object], plot_channels: bool = True) -> None:
        if isinstance(capacity_events, bool) or not isinstance(capacity_events, int) or capacity_events < 2:
            raise ValueError(f"record: capacity_events must be a whole number of at least 2, got {capacity_events!r}")
        if isinstance(chunk_s, bool) or not isinstance(chunk_s, (int, float)) or not 0 < chunk_s <= 0.2:
            raise ValueError(f"record: chunk_s must be above 0 and at most 0.2 seconds, got {chunk_s!r}")
        self.path = Path(path)
        self._native = hal._HalRecorder(capacity_events)
        info = {"event_size": str(EVENT_DTYPE.itemsize), "capacity_events": str(self._native.capacity),
                "buffer_bytes": str(self._native.memory_bytes), "chunk_s": repr(float(chunk_s)),
                "clock": "monotonic, ns since the recording started"}
        info.update({str(key): str(value) for key, value in metadata.items()})
        self._writer = RecordingWriter(self.path, info, plot_channels=plot_channels)
        self._chunk_s = float(chunk_s)
        self._stop = threading.Event()
        self._lock = threading.Lock()  # the writer thread and stop() both drain
        self._failure: BaseException | None = None
        try:
            self._native.start()
        except RuntimeError:
            self._writer.close(0, 0)
            self.path.unlink()
            raise
        observations.install()
        calibration.install()
        self._thread = threading.Thread(target=self._drain_loop, name="kestrix-hal-recorder", daemon=True)
        self._thread.start()

    def set_time(self, time_s: float) -> None:
        """Stamps the calls from now on with ``time_s`` seconds instead of the monotonic clock: the
        simulated time of a run in the simulator (see ``simulated_time``)."""
        if not 0 <= time_s < 9e9:
            raise ValueError(f"set_time: time_s must be from 0 to 9e9 seconds, got {time_s!r}")
        self._native.set_time(round(time_s * 1e9))

    def simulated_time(self) -> Callable[[int, float], None]:
        """A lockstep runner callback that stamps each step's calls with the step's simulated time,
        so the recording of a simulated run is on its simulated clock (and set_time(0) right away)."""
        self.set_time(0.0)
        return lambda step, time_s: self.set_time(time_s)

    @property
    def dropped(self) -> int:
        """Calls dropped so far because the ring was full."""
        return int(self._native.dropped)

    @property
    def taped(self) -> int:
        """Calls seen so far, dropped ones included."""
        return int(self._native.taped)

    @property
    def capacity_events(self) -> int:
        return int(self._native.capacity)

    @property
    def buffer_bytes(self) -> int:
        """Bytes the native ring holds on to."""
        return int(self._native.memory_bytes)

    def _drain_once(self) -> None:
        with self._lock:
            while True:
                data = self._native.drain(DRAIN_EVENTS)
                self._writer.write_chunk(data, self.dropped)
                if len(data) < DRAIN_EVENTS * EVENT_DTYPE.itemsize:
                    return

    def _drain_loop(self) -> None:
        try:
            while not self._stop.wait(self._chunk_s):
                self._drain_once()
        except BaseException as error:  # reported by stop(); the program itself must go on
            self._failure = error

    def stop(self) -> Path:
        """Stops taping, writes what is left and closes the file; returns its path. Idempotent."""
        if self._stop.is_set():
            return self.path
        self._native.stop()
        observations.uninstall()
        calibration.uninstall()
        self._stop.set()
        self._thread.join()
        if self._failure is None:
            self._drain_once()
            self._writer.close(self.taped, self.dropped)
        if self._failure is not None:
            raise RuntimeError(f"recording to {self.path} failed while writing") from self._failure
        return self.path


@contextmanager
def record(path: str | os.PathLike[str], *, capacity_events: int = DEFAULT_CAPACITY_EVENTS,
           chunk_s: float = DEFAULT_CHUNK_S, metadata: Mapping[str, object] | None = None,
           plot_channels: bool = True) -> Iterator[RecordingSession]:
    """Records every hal call made inside the block, from any thread, into the MCAP file ``path``.

    Inputs (analog reads, odometry, IMU heading and readiness, reset confirmations, the calibration
    sets read through ``kestrix.tunekeep``), outputs (motor writes, kinematics matrix, reset
    requests) and the observations handed to a localization service, in full. ``capacity_events`` bounds the native buffer (rounded up to a power of two, 48 bytes
    per record); ``chunk_s`` (at most 0.2 s) is how often the writer thread empties it, which is
    also the most a killed process loses. ``metadata`` (for example the seed) goes into the file.
    ``plot_channels=False`` leaves out the per-call JSON channels that Foxglove plots (a replay
    needs only ``/hal/events``), which takes most of the writer thread's work away.
    Only one recording or replay runs at a time in a process.
    """
    session = RecordingSession(path, capacity_events=capacity_events, chunk_s=chunk_s, metadata=metadata or {},
                               plot_channels=plot_channels)
    try:
        yield session
    finally:
        session.stop()


_FROM_ENVIRONMENT: dict[str, Any] = {}


def start_from_environment(path: str) -> RecordingSession:
    """Starts the recording that ``KESTRIX_RECORD=path`` asks for; it stops when the process exits."""
    import atexit

    session = RecordingSession(path, capacity_events=DEFAULT_CAPACITY_EVENTS, chunk_s=DEFAULT_CHUNK_S,
                           metadata={"started_by": "KESTRIX_RECORD"})
    _FROM_ENVIRONMENT["session"] = session
    atexit.register(session.stop)
    return session
