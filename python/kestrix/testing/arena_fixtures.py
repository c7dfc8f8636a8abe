"""pytest fixture for several robots on one table (registered by ``kestrix.testing.plugin``).

- ``kestrix_arena``: a function that makes a ``kestrix.sim.Arena`` on a map file (relative paths
  are taken from the test file's folder) or a ``WorldMap``. The test runs in a fresh temporary
  working directory (``kestrix_workdir``); the arenas it made are dropped after it.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import TYPE_CHECKING

import pytest

if TYPE_CHECKING:
    from kestrix import sim
    from kestrix.testing.world import MapSource

# Nothing native is imported until a test asks for the fixture (see kestrix.testing.plugin).


@pytest.fixture
def kestrix_arena(kestrix_workdir: Path, request: pytest.FixtureRequest) -> Iterator[Callable[..., sim.Arena]]:
    """``kestrix_arena(table)`` returns a new arena without robots on that table; add robots with
    ``arena.add_robot`` or ``kestrix.testing.add_arena_robot`` and run them with ``ArenaRunner``."""
    from kestrix import sim
    from kestrix.testing.world import load_table

    test_folder = request.path.parent
    made: list[sim.Arena] = []

    def make(table: MapSource) -> sim.Arena:
        if isinstance(table, (str, os.PathLike)):
            table = test_folder / table
        arena = sim.Arena(load_table(table))
        made.append(arena)
        return arena

    yield make
    made.clear()
