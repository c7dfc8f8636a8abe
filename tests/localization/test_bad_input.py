"""Input the service must refuse or absorb without harm: non-finite odometry readings, a
raising odometry inside observe, ill-typed sigma values."""
import math
import time

import numpy as np
import pytest

from kestrix import hal, kinematics, localization as loc, wheelsync
from kestrix.foundation import Pose

from ..conftest import InertBridge

NAN = math.nan
FIX = Pose(1.0, 2.0, 0.0, 0.5)


def wait_for(condition, timeout=10.0):
    give_up = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < give_up, "condition not reached"
        time.sleep(0.005)


def observe_tightly(service, times=50):
    for _ in range(times):
        service.observe(loc.Observation(FIX, [0.001, 0.001, 0.001]))


def assert_near_fix(pose):
    assert all(math.isfinite(v) for v in (pose.x, pose.y, pose.z, pose.heading)), pose
    assert abs(pose.x - FIX.x) < 0.01 and abs(pose.y - FIX.y) < 0.01 and abs(pose.heading - FIX.heading) < 0.01, pose


@pytest.mark.parametrize("bad", [Pose(NAN, 0.0, 0.0, 0.0), Pose(0.1, 0.0, math.inf, 0.0), Pose(0.1, 0.0, 0.0, -math.inf)])
def test_a_non_finite_reading_on_the_worker_is_a_reported_failure(sequence_odometry, unraisable_reports, bad):
    odometry = sequence_odometry([Pose(0.2, 0.0, 0.0, 0.0)] * 3 + [bad] + [Pose(0.25, 0.0, 0.0, 0.0)] * 3)
    service = loc.Localization(odometry, loc.LocalizationConfig(tick_period_ms=1))
    wait_for(lambda: odometry.handed_out == len(odometry.readings))
    service.stop()
    odometry.readings += [Pose(0.25, 0.0, 0.0, 0.0)] * 50  # for observe's references
    observe_tightly(service)
    assert_near_fix(service.get_pose())
    reasons = [r.exc_value for r in unraisable_reports if not isinstance(r.exc_value, IndexError)]
    assert len(reasons) == 1 and isinstance(reasons[0], ValueError), reasons
    assert "not finite" in str(reasons[0]) and "odometry get_pose" in str(unraisable_reports[0].object)


def test_a_non_finite_reading_keeps_the_reference(sequence_odometry, unraisable_reports):
    readings = [Pose(0.2, 0.0, 0.0, 0.1), Pose(0.3, 0.05, 0.0, 0.2)]
    with_nan = loc.Localization(sequence_odometry([readings[0], Pose(NAN, NAN, NAN, NAN), readings[1]]),
                                autostart=False)
    without = loc.Localization(sequence_odometry(readings), autostart=False)
    for _ in range(3):
        with_nan.tick()
    for _ in range(2):
        without.tick()
    assert with_nan.get_pose() == without.get_pose()  # the delta was taken from the last good reading
    assert len(unraisable_reports) == 1


def test_observe_refuses_a_non_finite_reading_and_leaves_the_cloud(sequence_odometry):
    service = loc.Localization(sequence_odometry([Pose(0.2, 0.0, 0.0, 0.0), Pose(NAN, 0.0, 0.0, 0.0)]),
                               autostart=False)
    service.tick()
    before = service.get_pose()
    with pytest.raises(ValueError, match="not finite"):
        service.observe(loc.Observation(FIX))
    assert service.get_pose() == before


class NanBridge(InertBridge):
    """A coprocessor link whose every `nan_every`-th snapshot is NaN."""

    def __init__(self, nan_every):
        super().__init__()
        self.nan_every, self.reads = nan_every, 0

    def read_odometry(self):
        self.reads += 1
        if self.reads % self.nan_every == 0:
            return hal.OdometrySnapshot(NAN, NAN, NAN)
        return hal.OdometrySnapshot(0.001 * self.reads, 0.0, 0.0)


def test_stm32_odometry_over_a_bridge_returning_nan(unraisable_reports):
    bridge = NanBridge(nan_every=3)
    odometry = wheelsync.Stm32Odometry(hal.MockIMU(), kinematics.DifferentialKinematics(0.03, 0.15), bridge)
    service = loc.Localization(odometry, loc.LocalizationConfig(tick_period_ms=1))
    wait_for(lambda: bridge.reads > 30)
    service.stop()
    bridge.nan_every = 10**9
    observe_tightly(service)
    assert_near_fix(service.get_pose())


def test_observe_whose_odometry_read_raises_leaves_the_cloud(sequence_odometry, unraisable_reports):
    odometry = sequence_odometry([Pose(0.3, 0.0, 0.0, 0.2)] * 3)
    service = loc.Localization(odometry, loc.LocalizationConfig(tick_period_ms=1))
    wait_for(lambda: odometry.handed_out == 3)
    service.stop()
    before = service.get_pose()
    assert abs(before.x - 0.3) < 0.01
    with pytest.raises(IndexError):
        service.observe(loc.Observation(FIX))
    assert service.get_pose() == before


BAD_SIGMAS = [
    pytest.param([1j, 1, 1], id="complex-in-list"),
    pytest.param((1.0, 1.0, 2 + 0j), id="complex-in-tuple"),
    pytest.param(np.array([0.1, 0.2, 0.3], dtype=complex), id="complex-array"),
    pytest.param(np.array([[1j], [1], [1]]), id="complex-column"),
    pytest.param(b"abc", id="bytes"),
    pytest.param(bytearray(b"abc"), id="bytearray"),
]


@pytest.mark.parametrize("sigma", BAD_SIGMAS)
def test_sigma_that_is_not_three_real_numbers_is_a_type_error(sigma):
    with pytest.raises(TypeError, match="sigma") as raised:
        loc.Observation(Pose(), sigma)
    assert type(sigma).__name__ in str(raised.value)
    observation = loc.Observation(Pose(), [0.1, 0.2, 0.3])
    with pytest.raises(TypeError, match="sigma"):
        observation.sigma = sigma
    assert observation.sigma == (0.1, 0.2, 0.3)
