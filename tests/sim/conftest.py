import pytest

from kestrix import sim
from kestrix.sim import mock


@pytest.fixture
def platform():
    """The process-wide mock platform, detached and with auto-tick off before and after the test."""
    mock.detach()
    mock.enable_auto_tick(False)
    mock.set_auto_tick_max_step(0.05)
    yield mock
    mock.detach()
    mock.enable_auto_tick(False)
    mock.set_auto_tick_max_step(0.05)


def wall(x1, y1, x2, y2, width=0.0):
    return sim.MapSegment(sim.MapSegment.WALL, x1, y1, x2, y2, width)


def line(x1, y1, x2, y2, width=0.0):
    return sim.MapSegment(sim.MapSegment.LINE, x1, y1, x2, y2, width)
