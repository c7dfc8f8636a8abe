"""pytest fixtures for robot programs in simulation.

Registered through the ``pytest11`` entry point when kestrix is installed; elsewhere load it
with ``-p kestrix.testing.plugin`` or ``pytest_plugins = ["kestrix.testing.plugin"]`` in the
top-level conftest (either is a no-op when the entry point already loaded it).

- ``kestrix_workdir``: the test runs in a fresh temporary working directory, so the calibration
  store (``kestix.calibration.yml``) and the log directory (``.kestrix/logs``) land there.
- ``kestrix_world``: a function that configures the process-wide mock platform from a map file
  (relative paths are taken from the test file's folder) or a ``WorldMap``, a robot
  configuration, a motor map and a start pose. The platform is detached after the test,
  whether it passed or failed; before and after, auto-tick is off and the motor outputs at 0 %.
- ``kestrix_runner``: a ``LockstepRunner`` (0.01 s steps) for the world of ``kestrix_world``.
- ``kestrix_arena``: a function that makes a ``kestrix.sim.Arena`` for several robots on one table.
- ``kestrix_replay``: a function that opens a robot recording (relative paths are taken from the
  test file's folder) and returns its ``kestrix.replay.ReplayPlatform``, active until the test ends.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import TYPE_CHECKING

import pytest

from kestrix.testing.arena_fixtures import kestrix_arena as kestrix_arena

if TYPE_CHECKING:
    from kestrix import sim
    from kestrix.replay import ReplayPlatform
    from kestrix.testing.runner import LockstepRunner
    from kestrix.testing.world import MapSource, MockWorld

# The native modules load only when a test asks for a fixture: an installed plugin must not
# slow down or break pytest sessions that never use it.


def reset_platform() -> None:
    """Detached, auto-tick off at its default cap, every motor output at 0 %, the robot ideal:
    the motor outputs and the imperfections live in the process-wide platform and would
    otherwise carry over from test to test."""
    from kestrix import sim

    sim.mock.detach()
    sim.mock.set_imperfections(sim.Imperfections.ideal())
    for port in range(sim.MOTOR_PORTS):
        sim.mock.set_motor_command(port, 0)
    sim.mock.enable_auto_tick(False)
    sim.mock.set_auto_tick_max_step(0.05)


@pytest.fixture
def kestrix_workdir(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """A fresh temporary directory, made the working directory for the test."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def kestrix_world(kestrix_workdir: Path, request: pytest.FixtureRequest) -> Iterator[Callable[..., MockWorld]]:
    """``kestrix_world(table, robot=None, *, motors=None, start=(x_cm, y_cm, theta_rad))`` attaches
    a fresh world to the mock platform and returns its ``MockWorld``; it may be called again to
    replace the world. Detached after the test in every case."""
    from kestrix.testing.world import configure_mock_world

    test_folder = request.path.parent

    def configure(table: MapSource, robot: sim.RobotConfig | None = None, *, motors: sim.SimMotorMap | None = None,
                  start: sim.Pose2D | tuple[float, float, float] = (0.0, 0.0, 0.0)) -> MockWorld:
        if isinstance(table, (str, os.PathLike)):
            table = test_folder / table
        return configure_mock_world(table, robot, motors=motors, start=start)

    reset_platform()
    try:
        yield configure
    finally:
        reset_platform()


@pytest.fixture
def kestrix_runner(kestrix_world: Callable[..., MockWorld]) -> LockstepRunner:
    """A lockstep runner with 0.01 s steps; the platform it drives is detached after the test."""
    from kestrix.testing.runner import LockstepRunner

    return LockstepRunner()


@pytest.fixture
def kestrix_replay(request: pytest.FixtureRequest) -> Iterator[Callable[..., ReplayPlatform]]:
    """``kestrix_replay("match.mcap")`` reads a robot recording and returns its ``ReplayPlatform``,
    already active: every hal call of the test is served by the recording until the test ends.
    Build the robot program (and its localization, seeded as on the robot) after this call, then
    ``report = platform.run(program, localization=service)`` and ``report.assert_identical()``.
    ``kestrix_replay("arena.mcap", robot="blue")`` picks one robot of a recording of several."""
    from contextlib import ExitStack

    from kestrix.replay import ReplayPlatform

    test_folder = request.path.parent
    with ExitStack() as stack:

        def open_recording(path: str | os.PathLike[str], *, robot: str | None = None) -> ReplayPlatform:
            platform = ReplayPlatform(test_folder / path, robot=robot)
            stack.enter_context(platform.active())
            return platform

        yield open_recording
