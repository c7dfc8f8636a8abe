"""Fixtures shared by the suites of the Python surface."""

from collections.abc import Iterator
from types import ModuleType

import pytest

from kestrix.testing.plugin import reset_platform


@pytest.fixture
def platform() -> Iterator[ModuleType]:
    """The process-wide mock platform (`kestrix.sim.mock`), clean before and after the test:
    detached, auto-tick off at its default cap, every motor output at 0 %."""
    from kestrix.sim import mock

    reset_platform()
    yield mock
    reset_platform()
