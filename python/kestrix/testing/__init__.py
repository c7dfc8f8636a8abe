"""Robot programs under test: lockstep runs in simulated time, fixtures and assertions.

``LockstepRunner`` steps a robot program, the process-wide simulated world
(``kestrix.sim.mock``) and a localization service ticked by hand on one simulated clock and
returns the run as numpy arrays (``Run``). ``configure_mock_world`` and ``mock_localization``
set the simulated robot up; the assertion helpers check a ``Run``. The pytest plugin
(``kestrix.testing.plugin``, registered through the ``pytest11`` entry point) hands these out
as fixtures. Nothing here needs pytest except the plugin.
"""

from __future__ import annotations

import importlib
from typing import TYPE_CHECKING

if TYPE_CHECKING:  # "name as name": re-exported for type checkers in strict mode
    from kestrix.testing.arena_assertions import assert_min_clearance as assert_min_clearance
    from kestrix.testing.arena_assertions import assert_no_robot_contact as assert_no_robot_contact
    from kestrix.testing.arena_assertions import assert_reached_before as assert_reached_before
    from kestrix.testing.arena_runner import ArenaRun as ArenaRun, ArenaRunner as ArenaRunner
    from kestrix.testing.arena_runner import ContactEvent as ContactEvent, add_arena_robot as add_arena_robot
    from kestrix.testing.arena_runner import arena_localization as arena_localization
    from kestrix.testing.opponents import Chase as Chase, Opponent as Opponent, Patrol as Patrol, Route as Route
    from kestrix.testing.opponents import StopAndGo as StopAndGo, Track as Track, Waypoint as Waypoint
    from kestrix.testing.assertions import Box as Box, Circle as Circle, assert_final_pose as assert_final_pose
    from kestrix.testing.assertions import assert_no_wall_contact as assert_no_wall_contact
    from kestrix.testing.assertions import assert_reached as assert_reached
    from kestrix.testing.runner import Callback as Callback, LockstepRunner as LockstepRunner, Run as Run
    from kestrix.testing.runner import TickedLocalization as TickedLocalization, every as every
    from kestrix.testing.world import ConfiguredLocalization as ConfiguredLocalization
    from kestrix.testing.world import MockWorld as MockWorld, configure_mock_world as configure_mock_world
    from kestrix.testing.world import mock_localization as mock_localization

# The names load with their module on first use: pytest imports the plugin of an installed
# kestrix in every session, which must not pay for numpy and the native modules up front.
_HOMES = {
    "kestrix.testing.arena_assertions": ("assert_min_clearance", "assert_no_robot_contact", "assert_reached_before"),
    "kestrix.testing.arena_runner": ("ArenaRun", "ArenaRunner", "ContactEvent", "add_arena_robot", "arena_localization"),
    "kestrix.testing.opponents": ("Chase", "Opponent", "Patrol", "Route", "StopAndGo", "Track", "Waypoint"),
    "kestrix.testing.assertions": ("Box", "Circle", "assert_final_pose", "assert_no_wall_contact", "assert_reached"),
    "kestrix.testing.runner": ("Callback", "LockstepRunner", "Run", "TickedLocalization", "every"),
    "kestrix.testing.world": ("ConfiguredLocalization", "MockWorld", "configure_mock_world", "mock_localization"),
}
_HOME_OF = {name: module for module, names in _HOMES.items() for name in names}

__all__ = sorted(_HOME_OF)


def __getattr__(name: str) -> object:
    if name not in _HOME_OF:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(_HOME_OF[name]), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(__all__))
