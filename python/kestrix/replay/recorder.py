"""Recording every hal call of a running program into an MCAP file.

The hal's native recorder appends each call to a bounded ring in the calling thread (no Python
object, no allocation, no lock); a writer thread drains the ring every ``chunk_s`` seconds and
writes the chunk (see ``files``). A full ring drops calls and counts them in the file.

Several robots (``robots=``, each program on its own ``kestrix.sim.Platform``, as in an arena) are
recorded into one file by one native recorder per robot, attached to that robot's platform: it
sees the calls that reach that platform only, from whichever thread makes them, and all of them
count time from one start.
"""

from __future__ import annotations

import json
import os
import threading
from collections.abc import Callable, Iterator, Mapping
from contextlib import contextmanager
from pathlib import Path
from typing import Any, Union

from kestrix import hal, sim
from kestrix.replay import calibration, observations
from kestrix.replay.events import EVENT_DTYPE
from kestrix.replay.files import ROBOT_KEY, RecordingWriter

DEFAULT_CAPACITY_EVENTS = 1 << 17
"""Records the ring holds: 131072 × 48 bytes = 6 MiB, with the drain buffer under 8 MiB in all."""
DEFAULT_CHUNK_S = 0.1
DRAIN_EVENTS = 1 << 14
"""Records moved per drain call (640 KiB)."""


Robots = Union[sim.Arena, Mapping[str, sim.Platform]]
"""The robots of a recording of several: an arena (all its robots), or names with their platforms."""


def _robot_platforms(robots: Robots) -> dict[str, sim.Platform]:
    """Each robot's name with its platform, checked: names usable in a channel, platforms as given."""
    if isinstance(robots, sim.Arena):
        robots = {name: robots.platform(name) for name in robots.robot_names}
    if not isinstance(robots, Mapping):
        raise TypeError(f"record: robots must be a kestrix.sim.Arena or a mapping of robot names to "
                        f"kestrix.sim.Platform objects, got {type(robots).__name__}")
    if not robots:
        raise ValueError("record: robots is empty (an arena without robots?); name at least one robot with its "
                         "platform, or leave robots out")
    for name, platform in robots.items():
        if not isinstance(name, str) or not name.strip() or "/" in name:
            raise ValueError(f"record: robot names must be non-empty text without '/' (they name the channels "
                             f"/robots/<name>/...), got {name!r}")
        if not isinstance(platform, sim.Platform):
            raise TypeError(f"record: robot {name!r} needs a kestrix.sim.Platform, got {type(platform).__name__}")
    return dict(robots)


class RecordingSession:
    """A recording in progress: ``stop()`` ends it (the ``with`` block of ``record`` does)."""

    def __init__(self, path: str | os.PathLike[str], *, capacity_events: int, chunk_s: float,
                 metadata: Mapping[str, object], plot_channels: bool = True, robots: Robots | None = None) -> None:
        if isinstance(capacity_events, bool) or not isinstance(capacity_events, int) or capacity_events < 2:
            raise ValueError(f"record: capacity_events must be a whole number of at least 2, got {capacity_events!r}")
        if isinstance(chunk_s, bool) or not isinstance(chunk_s, (int, float)) or not 0 < chunk_s <= 0.2:
            raise ValueError(f"record: chunk_s must be above 0 and at most 0.2 seconds, got {chunk_s!r}")
        platforms = _robot_platforms(robots) if robots is not None else {}
        self.path = Path(path)
        # One native recorder per robot (None: the whole process's), all on the first one's clock.
        first = hal._HalRecorder(capacity_events)
        self._natives: dict[str | None, Any] = {key: first if i == 0 else hal._HalRecorder(capacity_events, first)
                                                for i, key in enumerate(platforms or [None])}
        self.robots: tuple[str, ...] = tuple(platforms)
        """The robots recorded, in order; empty for a recording of the whole process."""
        info = {"event_size": str(EVENT_DTYPE.itemsize), "capacity_events": str(first.capacity),
                "buffer_bytes": str(first.memory_bytes), "chunk_s": repr(float(chunk_s)),
                "clock": "monotonic, ns since the recording started"}
        info.update({str(key): str(value) for key, value in metadata.items()})
        if platforms:  # each simulated robot's imperfection seed, which with the caller's seed makes the run again
            info["imperfection_seeds"] = json.dumps({name: platform.imperfection_seed()
                                                     for name, platform in platforms.items()})
        if len(platforms) == 1:
            info[ROBOT_KEY] = self.robots[0]
        several = self.robots if len(platforms) > 1 else ()
        self._writer = RecordingWriter(self.path, info, plot_channels=plot_channels, robots=several)
        self._chunk_s = float(chunk_s)
        self._stop = threading.Event()
        self._lock = threading.Lock()  # the writer thread and stop() both drain
        self._failure: BaseException | None = None
        try:
            self._attach(platforms)
        except (RuntimeError, ValueError):
            self._writer.close(0, 0)
            self.path.unlink()
            raise
        observations.install()
        calibration.install()
        self._thread = threading.Thread(target=self._drain_loop, name="kestrix-hal-recorder", daemon=True)
        self._thread.start()

    def _attach(self, platforms: dict[str, sim.Platform]) -> None:
        """Starts tapping: the whole process, or each robot's platform (all or none)."""
        if not platforms:
            self._natives[None].start()
            return
        for name, platform in platforms.items():
            try:
                with platform.active():
                    self._natives[name].attach_to_current_platform()
            except RuntimeError as error:
                self._detach()
                raise RuntimeError(f"record: cannot record robot {name!r} on platform {platform.name!r}: "
                                   f"{error}") from None

    def _detach(self) -> None:
        for key, native in self._natives.items():
            if key is None:
                native.stop()
            else:
                native.detach_from_platform()

    def set_time(self, time_s: float) -> None:
        """Stamps the calls from now on with ``time_s`` seconds instead of the monotonic clock: the
        simulated time of a run in the simulator (see ``simulated_time``); of every robot recorded."""
        if not 0 <= time_s < 9e9:
            raise ValueError(f"set_time: time_s must be from 0 to 9e9 seconds, got {time_s!r}")
        for native in self._natives.values():
            native.set_time(round(time_s * 1e9))

    def simulated_time(self) -> Callable[[int, float], None]:
        """A lockstep runner callback that stamps each step's calls with the step's simulated time,
        so the recording of a simulated run is on its simulated clock (and set_time(0) right away)."""
        self.set_time(0.0)
        return lambda step, time_s: self.set_time(time_s)

    @property
    def dropped(self) -> int:
        """Calls dropped so far because the ring was full (of every robot recorded)."""
        return sum(int(native.dropped) for native in self._natives.values())

    @property
    def taped(self) -> int:
        """Calls seen so far, dropped ones included (of every robot recorded)."""
        return sum(int(native.taped) for native in self._natives.values())

    @property
    def capacity_events(self) -> int:
        """Records one ring holds (each robot recorded has one)."""
        return int(self._natives[next(iter(self._natives))].capacity)

    @property
    def buffer_bytes(self) -> int:
        """Bytes the native rings hold on to."""
        return sum(int(native.memory_bytes) for native in self._natives.values())

    def _drain_once(self) -> None:
        several = len(self._natives) > 1
        with self._lock:
            for key, native in self._natives.items():
                while True:
                    data = native.drain(DRAIN_EVENTS)
                    self._writer.write_chunk(data, int(native.dropped), key if several else None)
                    if len(data) < DRAIN_EVENTS * EVENT_DTYPE.itemsize:
                        break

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
        self._detach()
        observations.uninstall()
        calibration.uninstall()
        self._stop.set()
        self._thread.join()
        if self._failure is None:
            self._drain_once()
            by_robot = {str(key): (int(native.taped), int(native.dropped)) for key, native in self._natives.items()}
            self._writer.close(self.taped, self.dropped, by_robot if len(by_robot) > 1 else None)
        if self._failure is not None:
            raise RuntimeError(f"recording to {self.path} failed while writing") from self._failure
        return self.path


@contextmanager
def record(path: str | os.PathLike[str], *, capacity_events: int = DEFAULT_CAPACITY_EVENTS,
           chunk_s: float = DEFAULT_CHUNK_S, metadata: Mapping[str, object] | None = None,
           plot_channels: bool = True, robots: Robots | None = None) -> Iterator[RecordingSession]:
    """Records every hal call made inside the block, from any thread, into the MCAP file ``path``.

    Inputs (analog reads, odometry, IMU heading and readiness, reset confirmations, the calibration
    sets read through ``kestrix.tunekeep``), outputs (motor writes, kinematics matrix, reset
    requests) and the observations handed to a localization service, in full. ``capacity_events`` bounds the native buffer (rounded up to a power of two, 48 bytes
    per record); ``chunk_s`` (at most 0.2 s) is how often the writer thread empties it, which is
    also the most a killed process loses. ``metadata`` (for example the seed) goes into the file.
    ``plot_channels=False`` leaves out the per-call JSON channels that Foxglove plots (a replay
    needs only ``/hal/events``), which takes most of the writer thread's work away.
    Only one recording or replay of the whole process runs at a time.

    ``robots`` records several robots into the one file instead: a ``kestrix.sim.Arena`` (all its
    robots) or a mapping of robot names to their ``kestrix.sim.Platform`` objects. Each robot's
    calls are those that reach its platform (made inside its ``active()`` block, or by the IMU and
    odometry bridges built there), written on its own channels ``/robots/<name>/hal/...``; the
    file's metadata names the robots. Each robot has its own ring of ``capacity_events``. Calls that
    reach no robot's platform are not recorded; hand a robot's observations to its localization
    service inside its platform's ``active()`` block. A single robot given this way is written as a
    recording of one robot, with its name in the metadata.
    """
    session = RecordingSession(path, capacity_events=capacity_events, chunk_s=chunk_s, metadata=metadata or {},
                               plot_channels=plot_channels, robots=robots)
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
