"""Several robots on one table streamed live to Foxglove, on the channels of an arena recording.

Every robot's channels sit under ``/robots/<name>`` (its frame ``<name>/base_link``, drawn in its
colour with its name), the table is ``/map`` and robot-robot contacts go to ``/arena/contacts``,
message for message as :mod:`kestrix.viz.arena_mcap` writes them; an arena of one robot streams on
the single-robot channels.
"""

from __future__ import annotations

import dataclasses
import math
import time
from typing import Any, Iterator, Mapping, Sequence

import numpy as np

from kestrix.viz.arena import NO_ROBOT, ArenaRecording, robot_sensors
from kestrix.viz.arena_mcap import _renamed, contact_messages, looks, open_arena_channels
from kestrix.viz.channels import CM, PATH_POINTS, RunMessages, nanoseconds, timestamp
from kestrix.viz.mcap_sdk import log, require_sdk
from kestrix.viz.recording import Recording, SensorSpec
from kestrix.viz.server import (DEFAULT_HOST, DEFAULT_PORT, MAP_EVERY_S, PATH_EVERY_S, _STOP, LiveServer, _Snapshot,
                                _static_recording, check_options, step_recording)


@dataclasses.dataclass(frozen=True)
class _ArenaSnapshot:
    """One streamed step of every robot, taken on the run's thread."""

    time_s: float
    step: int
    robots: tuple[_Snapshot, ...]
    odometry: tuple[tuple[float, float, float] | None, ...]  # x cm, y cm, theta rad; None: ideal odometry
    contact: np.ndarray  # (k,) int32: the robot each one touches, NO_ROBOT without contact


class ArenaLiveServer(LiveServer):
    """Streams a ``kestrix.sim.Arena`` run to Foxglove while it steps: a ``ArenaRunner`` callback.

    Pacing, rate limit, dropping, binding and closing are those of :class:`LiveServer` (same
    options). ``sensors`` maps a robot name to the sensors to show (default: those in its
    configuration), ``localization`` a robot name or index to its localization service (its
    estimate and particle cloud are streamed). Observations are not streamed: arena recordings
    have none.
    """

    def __init__(self, arena: Any, *, sensors: Mapping[str, Sequence[SensorSpec]] | None = None,
                 localization: Mapping[int | str, Any] | None = None, host: str = DEFAULT_HOST,
                 port: int = DEFAULT_PORT, speedup: float = 1.0, particles_every: int = 10, max_particles: int = 64,
                 max_rate_hz: float = 30.0, queue_size: int = 64, name: str = "kestrix"):
        check_options(speedup, max_rate_hz, particles_every, max_particles, queue_size, port)
        require_sdk("Streaming an arena to Foxglove")
        from kestrix import sim

        if not isinstance(arena, sim.Arena):
            raise TypeError(f"ArenaLiveServer needs a kestrix.sim.Arena, got {type(arena).__name__}")
        if not len(arena):
            raise ValueError("the arena has no robots to stream; add them before starting the live view")
        self.arena, self.speedup, self.service = arena, speedup, None
        self.names = tuple(arena.robot_names)
        configs = [arena.robot_config(i) for i in range(len(self.names))]
        self.robot_sensors = robot_sensors(self.names, configs, sensors)
        self._templates = [_static_recording(arena.map, config, robot_sensors)
                           for config, robot_sensors in zip(configs, self.robot_sensors)]
        self._services = {arena.index(robot): service for robot, service in (localization or {}).items()}
        self._platforms = [arena.platform(i) for i in range(len(self.names))]
        self._measured = [arena.imperfections(i) != sim.Imperfections.ideal() for i in range(len(self.names))]
        self._looks = looks(self.names)
        self._cloud_every = particles_every if self._services else 0
        self._max_particles = max_particles
        self._start(lambda context: open_arena_channels(context, self.names, self._measured),
                    host, port, name, speedup, max_rate_hz, queue_size)

    def _snapshot(self, time_s: float) -> _ArenaSnapshot:
        arena = self.arena
        due_cloud = self._cloud_every and (self._steps - 1) % self._cloud_every == 0
        robots = []
        for i, (platform, pose) in enumerate(zip(self._platforms, arena.poses().tolist())):
            service = self._services.get(i)
            estimate = service.get_pose() if service is not None else None
            state = (*pose, *((estimate.x, estimate.y, estimate.heading) if estimate else (math.nan,) * 3),
                     arena.wall_contact(i))
            cloud = service.particles(self._max_particles) if due_cloud and service is not None else None
            robots.append(_Snapshot(time_s, state, platform.motor_commands(), platform.read_analogs(), cloud))
        odometry = tuple(_pose_of(arena.odometry_pose(i)) if measured else None
                         for i, measured in enumerate(self._measured))
        index_of = {name: i for i, name in enumerate(self.names)}
        contact = np.array([NO_ROBOT if other is None else index_of[other]
                            for other in map(arena.robot_contact, range(len(self.names)))], dtype=np.int32)
        # The runner's step number: the row of the run's arrays this step is (row 0 is the start).
        return _ArenaSnapshot(time_s, self._steps, tuple(robots), odometry, contact)

    def observe(self, observation: Any, time_s: float) -> None:
        raise TypeError("ArenaLiveServer streams no observations (arena recordings have none); give them to the "
                        "robot's localization service, whose estimate is streamed")

    # --- the sender thread ---------------------------------------------------------------------------

    def _send_all(self) -> None:
        paths: list[list[tuple[float, ...]]] = [[] for _ in self.names]
        next_path_s, next_map = -math.inf, 0.0
        while (snapshot := self._queue.get()) is not _STOP:
            log_time = nanoseconds(snapshot.time_s)
            recording = self._one_arena_step(snapshot)
            every_robot = [RunMessages(robot, frame=look.frame, colour=look.colour, label=look.label)
                           for look, robot in zip(self._looks, recording.robots)]
            if time.monotonic() >= next_map:
                next_map = time.monotonic() + MAP_EVERY_S
                self._log(log_time, "/map", every_robot[0].map_scene(timestamp(log_time)))
            due_path = snapshot.time_s >= next_path_s
            if due_path:
                next_path_s = snapshot.time_s + PATH_EVERY_S
            for look, messages, path in zip(self._looks, every_robot, paths):
                self._log_all(_renamed(self._robot_step(messages, path, log_time, due_path), look.prefix))
            self._log_all((log_time, name, {**message, "step": snapshot.step})
                          for _, name, message in contact_messages(recording))
            self.streamed += 1

    def _robot_step(self, messages: RunMessages, path: list[tuple[float, ...]], log_time: int,
                    due_path: bool) -> Iterator[tuple[int, str, Any]]:
        """One robot's messages of a streamed step (its step, its particles, its path when one is due)."""
        yield from ((log_time, name, message) for name, message in messages.step(0, log_time))
        if len(messages.recording.particles):
            yield from ((log_time, name, message) for name, message in messages.particles(0, log_time))
        path.append((*messages.recording.true_pose[0], *messages.recording.estimate[0]))
        if len(path) > 2 * PATH_POINTS:
            path[:] = path[::2]
        if due_path:
            rows = np.array(path, dtype=float)
            yield from ((log_time, name, message) for name, message in
                        messages.path_messages(log_time, rows[:, :3] * (CM, CM, 1.0), rows[:, 3:6]))

    def _log_all(self, messages: Any) -> None:
        for log_time, name, message in messages:
            self._log(log_time, name, message)

    def _log(self, log_time: int, name: str, message: Any) -> None:
        log(self._channels[name], message, log_time)

    def _one_arena_step(self, snapshot: _ArenaSnapshot) -> ArenaRecording:
        """The snapshot as an arena recording of one step, so it is drawn exactly as a recorded step is."""
        robots: list[Recording] = [step_recording(template, sensors, robot, odometry)
                                   for template, sensors, robot, odometry in zip(
                                       self._templates, self.robot_sensors, snapshot.robots, snapshot.odometry)]
        return ArenaRecording(self.names, tuple(robots), snapshot.contact[None, :])

    def __repr__(self) -> str:
        return (f"ArenaLiveServer({self.address}, robots={', '.join(self.names)}, speedup={self.speedup:g}, "
                f"streamed={self.streamed}, dropped={self.dropped}, skipped={self.skipped})")


def _pose_of(pose: Any) -> tuple[float, float, float]:
    return pose.x, pose.y, pose.theta
