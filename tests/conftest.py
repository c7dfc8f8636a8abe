"""Fixtures shared by the suites of the Python surface."""

from collections.abc import Iterator
from types import ModuleType

import pytest

from kestrix import hal
from kestrix.testing.plugin import reset_platform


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
