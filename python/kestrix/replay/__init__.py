"""Record every hal call on the robot, replay it through the same program and localization in a test.

Recording: ``with kestrix.replay.record("match.mcap"):`` around the program, or the environment
variable ``KESTRIX_RECORD=match.mcap`` with no change to the program at all. Replay:

    platform = kestrix.replay.ReplayPlatform("match.mcap")
    with platform.active():
        robot = MyRobot()                 # set up as on the robot: its hal calls are replayed too
        report = platform.run(robot, localization=service)
    report.assert_identical()

Several robots (an arena's, each program on its own platform) go into one file with
``record("match.mcap", robots=arena)``, each under ``/robots/<name>``; replay one with
``ReplayPlatform("match.mcap", robot="blue")``, or all with ``ReplayPlatform.of_robots("match.mcap")``.

Needs the ``viz`` extra (the mcap package) for the files; the hal's native recorder itself needs
nothing.
"""

from __future__ import annotations

from kestrix.replay.events import EVENT_DTYPE, Call
from kestrix.replay.files import (HalRecording, RecordingError, read_recording, read_robot_recordings,
                                  recorded_robots)
from kestrix.replay.recorder import DEFAULT_CAPACITY_EVENTS, RecordingSession, record
from kestrix.replay.replay import Divergence, ReplayPlatform, ReplayReport

__all__ = ["Call", "DEFAULT_CAPACITY_EVENTS", "Divergence", "EVENT_DTYPE", "HalRecording", "RecordingError",
           "RecordingSession", "ReplayPlatform", "ReplayReport", "read_recording", "read_robot_recordings", "record",
           "recorded_robots"]
