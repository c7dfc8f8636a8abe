"""A run streamed live to Foxglove over its WebSocket protocol, on the channels a recording has.

Open Foxglove, choose "Open connection", and give it the address the server prints
(``ws://127.0.0.1:8765`` by default). The server binds to this computer only unless another
address is asked for.
"""

from __future__ import annotations

import dataclasses
import errno
import math
import queue
import threading
import time
from typing import Any, Sequence

import numpy as np

from kestrix.viz.channels import CM, OBSERVATION_TOPIC, PATH_POINTS, RunMessages, nanoseconds, timestamp
from kestrix.viz.mcap_sdk import log, open_channels, require_sdk
from kestrix.viz.recording import Recording, SensorSpec, footprint_of, map_array, sensors_of

DEFAULT_HOST, DEFAULT_PORT = "127.0.0.1", 8765
PATH_EVERY_S = 0.5  # simulated seconds between path messages
MAP_EVERY_S = 2.0  # wall seconds between repeats of the map, for viewers that connect late

_STOP = object()


class _Subscriptions:
    """Counts the viewers' subscriptions, told by the server (foxglove-sdk's ServerListener), so
    a step can see whether anyone watches without asking every channel."""

    def __init__(self) -> None:
        self.count = 0
        self._lock = threading.Lock()  # the server may call from more than one thread

    def on_subscribe(self, client: Any, channel: Any) -> None:
        with self._lock:
            self.count += 1

    def on_unsubscribe(self, client: Any, channel: Any) -> None:  # also for each channel of a viewer that left
        with self._lock:
            self.count = max(self.count - 1, 0)


@dataclasses.dataclass(frozen=True)
class _Snapshot:
    """What one streamed step needs, taken on the run's thread (cm, m, rad as the platform gives them)."""

    time_s: float
    state: tuple  # truth x, y, theta; estimate x, y, heading; wall contact
    motors: tuple
    analogs: tuple
    cloud: np.ndarray | None
    observation: tuple | None = None


class LiveServer:
    """Streams a run on the mock platform to Foxglove while it steps, paced to ``speedup`` x real time.

    Call it once per step (``server(step, time_s)``: it is a ``LockstepRunner`` callback) and show
    it the observations with :meth:`observe`. ``speedup`` is simulated seconds per wall-clock second
    (``math.inf``: no pacing, the run goes as fast as it can). The run never waits for a viewer:
    without one nothing is built or sent, and when the sending side falls behind, steps are
    dropped and counted in :attr:`dropped`, never queued without bound. At most ``max_rate_hz``
    steps per wall-clock second are streamed (default 30, about what a screen shows); the
    others, and every step while nobody watches, are skipped (:attr:`skipped`).

    Everything runs on a foxglove-sdk WebSocket server (its own ``foxglove.Context``) bound to
    ``host`` (default 127.0.0.1: this computer only); ``port=0`` picks a free port. A port in use
    raises OSError naming it. A viewer that disconnects costs the run nothing.
    """

    def __init__(self, table: Any, robot: Any = None, sensors: Sequence[SensorSpec] | None = None,
                 service: Any = None, *, host: str = DEFAULT_HOST, port: int = DEFAULT_PORT, speedup: float = 1.0,
                 particles_every: int = 10, max_particles: int = 64, max_rate_hz: float = 30.0,
                 queue_size: int = 64, name: str = "kestrix"):
        check_options(speedup, max_rate_hz, particles_every, max_particles, queue_size, port)
        require_sdk("Streaming a run to Foxglove")
        from kestrix import sim

        self.speedup, self.service = speedup, service
        self.sensors = list(sensors if sensors is not None else (sensors_of(robot) if robot is not None else []))
        self._template = _static_recording(table, robot, self.sensors)
        self._pose, self._wall_contact = sim.mock.pose, sim.mock.wall_contact
        self._motors, self._analogs = sim.mock.motor_commands, sim.mock.read_analogs
        self._cloud_every, self._max_particles = (particles_every if service is not None else 0), max_particles
        self._start(open_channels, host, port, name, speedup, max_rate_hz, queue_size)

    def _start(self, open_all: Any, host: str, port: int, name: str, speedup: float, max_rate_hz: float,
               queue_size: int) -> None:
        """Opens the channels (``open_all(context)``, by topic), starts the server and the sender thread."""
        foxglove = require_sdk("Streaming a run to Foxglove")
        self._min_period_s = 1.0 / max_rate_hz
        self.dropped = self.skipped = self.streamed = 0
        self._context = foxglove.Context()
        self._channels = open_all(self._context)
        self._subscriptions = _Subscriptions()
        try:
            self._server = foxglove.start_server(name=name, host=host, port=port, context=self._context,
                                                 server_listener=self._subscriptions)
        except RuntimeError as error:
            raise _bind_error(host, port, error) from error
        self.host, self.port = host, self._server.port
        self._queue: queue.Queue = queue.Queue(maxsize=queue_size)
        self._sender = threading.Thread(target=self._send_all, name="kestrix-live", daemon=True)
        self._sender.start()
        self._start_wall = self._start_sim = None
        self._paced = not math.isinf(speedup)
        self._next_stream = 0.0
        self._steps = 0
        self._closed = False

    @property
    def address(self) -> str:
        """The address to give Foxglove's "Open connection"."""
        return f"ws://{self.host}:{self.port}"

    @property
    def viewers(self) -> bool:
        """True while some viewer is subscribed to the run's channels."""
        return self._subscriptions.count > 0

    def __call__(self, step: int | None = None, time_s: float = math.nan) -> None:
        """Per-step callback: paces the run, and hands the step to the sender when a viewer watches."""
        # Runs on every step of the run: with nobody watching at full speed, it is two reads and two counts.
        if self._paced:
            self._pace(time_s)
        self._steps += 1
        if not self._subscriptions.count:
            self.skipped += 1
            return
        now = time.monotonic()
        if now < self._next_stream:
            self.skipped += 1
            return
        self._next_stream = now + self._min_period_s
        self._offer(self._snapshot(time_s))

    sample = __call__

    def _snapshot(self, time_s: float) -> Any:
        """What the sender needs of this step, read now on the run's thread."""
        due_cloud = self._cloud_every and (self._steps - 1) % self._cloud_every == 0
        cloud = self.service.particles(self._max_particles) if due_cloud else None
        return _Snapshot(time_s, self._state(), self._motors(), self._analogs(), cloud)

    def observe(self, observation: Any, time_s: float) -> None:
        """Streams an observation made at ``time_s``; giving it to the service stays the caller's
        (a :class:`~kestrix.viz.Recorder` does both)."""
        pose = observation.pose
        surface = [(int(m.kind), m.forward_cm, m.strafe_cm, float(m.detected), m.sigma_cm)
                   for m in observation.surface_measurements]
        if self.viewers:
            self._offer(_Snapshot(time_s, (), (), (), None,
                                  ((pose.x, pose.y, pose.heading), tuple(observation.sigma), surface)))

    def _pace(self, time_s: float) -> None:
        if not math.isfinite(time_s):
            return
        if self._start_wall is None:
            self._start_wall, self._start_sim = time.monotonic(), time_s
        ahead = self._start_wall + (time_s - self._start_sim) / self.speedup - time.monotonic()
        if ahead > 0:
            time.sleep(ahead)

    def _state(self) -> tuple:
        truth = self._pose()
        if self.service is None:
            return truth.x, truth.y, truth.theta, math.nan, math.nan, math.nan, self._wall_contact()
        estimate = self.service.get_pose()
        return truth.x, truth.y, truth.theta, estimate.x, estimate.y, estimate.heading, self._wall_contact()

    def _offer(self, snapshot: _Snapshot) -> None:
        try:
            self._queue.put_nowait(snapshot)
        except queue.Full:
            self.dropped += 1

    # --- the sender thread ---------------------------------------------------------------------------

    def _send_all(self) -> None:
        path: list[tuple] = []
        next_path_s, next_map = -math.inf, 0.0
        while (snapshot := self._queue.get()) is not _STOP:
            recording = self._one_step(snapshot)
            messages = RunMessages(recording)
            log_time = nanoseconds(snapshot.time_s)
            if time.monotonic() >= next_map:
                next_map = time.monotonic() + MAP_EVERY_S
                log(self._channels["/map"], messages.map_scene(timestamp(log_time)), log_time)
            if snapshot.observation is not None:
                log(self._channels[OBSERVATION_TOPIC], messages.observation(0), log_time)
                continue
            for topic, message in messages.step(0, log_time):
                log(self._channels[topic], message, log_time)
            if snapshot.cloud is not None and len(snapshot.cloud):
                for topic, message in messages.particles(0, log_time):
                    log(self._channels[topic], message, log_time)
            path.append(snapshot.state[:6])
            if len(path) > 2 * PATH_POINTS:
                path = path[::2]
            if snapshot.time_s >= next_path_s:
                next_path_s = snapshot.time_s + PATH_EVERY_S
                rows = np.array(path, dtype=float)
                for topic, message in messages.path_messages(log_time, rows[:, :3] * (CM, CM, 1.0), rows[:, 3:6]):
                    log(self._channels[topic], message, log_time)
            self.streamed += 1

    def _one_step(self, snapshot: _Snapshot) -> Recording:
        """The snapshot as a recording of one step, so it is drawn exactly as a recorded step is."""
        return step_recording(self._template, self.sensors, snapshot)

    # --- the end ----------------------------------------------------------------------------------------

    def close(self) -> None:
        """Sends what is queued, then stops the server (idempotent)."""
        if self._closed:
            return
        self._closed = True
        self._queue.put(_STOP)
        self._sender.join(timeout=10.0)
        self._server.stop()

    def __enter__(self) -> LiveServer:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return (f"LiveServer({self.address}, speedup={self.speedup:g}, streamed={self.streamed}, "
                f"dropped={self.dropped}, skipped={self.skipped})")


def check_options(speedup: float, max_rate_hz: float, particles_every: int, max_particles: int, queue_size: int,
                  port: int) -> None:
    """Refuses a live server's options that cannot work, naming the value."""
    if not speedup > 0:
        raise ValueError(f"speedup must be a positive number of simulated seconds per second (or math.inf), "
                         f"got {speedup!r}")
    if not (max_rate_hz > 0 and math.isfinite(max_rate_hz)):
        raise ValueError(f"max_rate_hz must be a positive number, got {max_rate_hz!r}")
    if particles_every < 0 or max_particles < 1 or queue_size < 1:
        raise ValueError(f"particles_every must be >= 0, max_particles and queue_size >= 1, "
                         f"got {particles_every}, {max_particles}, {queue_size}")
    if not 0 <= port <= 65535:
        raise ValueError(f"port must be from 0 to 65535, got {port}")


def step_recording(template: Recording, sensors: Sequence[SensorSpec], snapshot: _Snapshot,
                   odometry_pose: Sequence[float] | None = None) -> Recording:
    """A streamed step as a recording of one step (``template`` holds the table, footprint and sensors),
    so it is drawn exactly as a recorded step is; ``odometry_pose`` (x cm, y cm, theta rad) where the
    robot's odometry measures one."""
    readings = np.array(snapshot.analogs or (0,) * 6)
    columns = [readings[s.port] if 0 <= s.port < len(readings) else 0 for s in sensors]
    state = np.array(snapshot.state or (0.0,) * 7, dtype=float)
    cloud = snapshot.cloud if snapshot.cloud is not None else np.zeros((0, 4))
    observed = snapshot.observation
    surface = np.array(observed[2] if observed else [], dtype=float).reshape(-1, 5)
    odometry = template.odometry_pose if odometry_pose is None else np.array([odometry_pose], dtype=float)
    return dataclasses.replace(
        template, time_s=np.array([snapshot.time_s]), true_pose=state[None, 0:3], estimate=state[None, 3:6],
        motor_percent=np.array([snapshot.motors or (0,) * 4], dtype=np.int32),
        sensor_reading=np.array([columns], dtype=np.int32), wall_contact=np.array([bool(state[6])]),
        particle_step=np.zeros(1 if len(cloud) else 0, np.int64),
        particle_offset=np.array([0, len(cloud)] if len(cloud) else [0], np.int64),
        particles=cloud, observation_time_s=np.array([snapshot.time_s] if observed else []),
        observation_pose=np.array([observed[0]] if observed else [], dtype=float).reshape(-1, 3),
        observation_sigma=np.array([observed[1]] if observed else [], dtype=float).reshape(-1, 3),
        surface_offset=np.array([0, len(surface)] if observed else [0], np.int64), surface=surface, odometry_pose=odometry)


def _bind_error(host: str, port: int, error: RuntimeError) -> OSError:
    """The SDK's bind failure as an OSError that names the address (and says what to do about a busy port)."""
    in_use = "in use" in str(error)
    reason = "the port is in use (pass another port, or 0 for a free one)" if in_use else str(error)
    failure = OSError(f"cannot serve the live view on {host}:{port}: {reason}")
    failure.errno = errno.EADDRINUSE if in_use else None
    return failure


def serve(table: Any, robot: Any = None, sensors: Any = None, service: Any = None, **options: Any) -> LiveServer:
    """Starts a :class:`LiveServer` (same arguments) and prints the address to open in Foxglove.

    Given a ``kestrix.sim.Arena`` instead of a table, it starts an
    :class:`~kestrix.viz.arena_server.ArenaLiveServer` for every robot on it (``sensors`` then maps
    robot names to sensors; localization services go in ``localization=``, by robot)."""
    from kestrix import sim

    if isinstance(table, sim.Arena):
        from kestrix.viz.arena_server import ArenaLiveServer

        if robot is not None or service is not None:
            raise TypeError("serve(arena) takes the robots from the arena: pass sensors= and localization= by robot "
                            "name, not a robot or a service")
        server: LiveServer = ArenaLiveServer(table, sensors=sensors, **options)
    else:
        server = LiveServer(table, robot, sensors, service, **options)
    print(f"live view: open Foxglove, choose 'Open connection' and enter {server.address}", flush=True)
    return server


def _static_recording(table: Any, robot: Any, sensors: list[SensorSpec]) -> Recording:
    segments, size = map_array(table)
    empty = np.zeros(0)
    return Recording(
        time_s=empty, true_pose=np.zeros((0, 3)), estimate=np.zeros((0, 3)), motor_percent=np.zeros((0, 4), np.int32),
        sensor_reading=np.zeros((0, len(sensors)), np.int32), wall_contact=np.zeros(0, bool),
        particle_step=np.zeros(0, np.int64), particle_offset=np.zeros(1, np.int64), particles=np.zeros((0, 4)),
        observation_time_s=empty, observation_pose=np.zeros((0, 3)), observation_sigma=np.zeros((0, 3)),
        surface_offset=np.zeros(1, np.int64), surface=np.zeros((0, 5)), map_segments=segments, table_size_cm=size,
        footprint=footprint_of(robot).as_array(), sensor_port=np.array([s.port for s in sensors], dtype=np.int64),
        sensor_kind=np.array([s.kind for s in sensors], dtype=np.int64),
        sensor_mount=np.array([(s.forward_cm, s.strafe_cm, s.mount_angle_rad, s.max_range_cm) for s in sensors],
                              dtype=float).reshape(-1, 4),
        sensor_name=np.array([s.label for s in sensors], dtype=str))
