"""Fixtures shared by the suites of the Python surface."""

import signal
from collections.abc import Iterator
from types import ModuleType

import pytest

from kestrix import hal
from kestrix.testing.plugin import reset_platform


def pytest_configure(config: pytest.Config) -> None:
    """Tests that stop a program they started with Ctrl-C need SIGINT to reach it. A shell
    started in the background ignores SIGINT, and an ignored signal stays ignored in every
    program started from it, so a suite started that way would see those programs ignore the
    signal. A handler of our own is reset to the default in each program started."""
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)


class InertBridge(hal.OdometryBridge):
    """A coprocessor link whose reset and kinematics operations succeed and do nothing; a test
    double defines `read_odometry` (this one reads `self.snapshot`, zero until set)."""

    def __init__(self) -> None:
        super().__init__()
        self.snapshot = hal.OdometrySnapshot()

    def read_odometry(self) -> hal.OdometrySnapshot:
        return self.snapshot

    def finish_reset(self) -> None:
        pass

    def wait_for_reset_confirmation(self, timeout_ms: int) -> bool:
        return True

    def send_kinematics_matrix(self, vx, vy, wz) -> None:
        pass

    def request_odometry_reset(self) -> None:
        pass


@pytest.fixture
def platform() -> Iterator[ModuleType]:
    """The process-wide mock platform (`kestrix.sim.mock`), clean before and after the test:
    detached, auto-tick off at its default cap, every motor output at 0 %."""
    from kestrix.sim import mock

    reset_platform()
    yield mock
    reset_platform()
