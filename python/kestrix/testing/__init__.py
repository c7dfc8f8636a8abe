"""Robot programs under test: lockstep runs in simulated time, fixtures and assertions.

``LockstepRunner`` steps a robot program, the process-wide simulated world
(``kestrix.sim.mock``) and a localization service ticked by hand on one simulated clock and
returns the run as numpy arrays (``Run``). ``configure_mock_world`` and ``mock_localization``
set the simulated robot up; the assertion helpers check a ``Run``. The pytest plugin
(``kestrix.testing.plugin``, registered through the ``pytest11`` entry point) hands these out
as fixtures. Nothing here needs pytest except the plugin.
"""

from kestrix.testing.assertions import Box, Circle, assert_final_pose, assert_no_wall_contact, assert_reached
from kestrix.testing.runner import Callback, LockstepRunner, Run, TickedLocalization, every
from kestrix.testing.world import MockWorld, configure_mock_world, mock_localization

__all__ = [
    "Box",
    "Callback",
    "Circle",
    "LockstepRunner",
    "MockWorld",
    "Run",
    "TickedLocalization",
    "assert_final_pose",
    "assert_no_wall_contact",
    "assert_reached",
    "configure_mock_world",
    "every",
    "mock_localization",
]
