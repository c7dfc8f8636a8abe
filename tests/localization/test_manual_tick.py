"""Stepping the service by hand: Localization(..., autostart=False) and tick()."""
import os
import time

import pytest

from kestrix import localization as loc
from kestrix.foundation import Pose

QUIET = dict(process_translation_noise_m=1e-6, process_translation_noise_per_m=0.0,
             process_heading_noise_rad=1e-6, process_heading_noise_per_rad=0.0)


def native_thread_count():
    return len(os.listdir("/proc/self/task"))


def wait_for(condition, timeout=10.0):
    give_up = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < give_up, "condition not reached"
        time.sleep(0.005)


def fix(x, y, heading):
    return loc.Observation(Pose(x, y, 0.0, heading), [0.05, 0.05, 0.05])


def test_manual_ticks_give_the_workers_bits(sequence_odometry, every_kind_of_reading, unraisable_reports):
    config = loc.LocalizationConfig(tick_period_ms=1)  # default noise: every tick draws
    worker_odometry = sequence_odometry(every_kind_of_reading)
    worker_driven = loc.Localization(worker_odometry, config)
    wait_for(lambda: unraisable_reports)  # the worker has used up its readings
    worker_driven.stop()

    hand_odometry = sequence_odometry(every_kind_of_reading)
    hand_driven = loc.Localization(hand_odometry, config, autostart=False)
    for _ in every_kind_of_reading:
        hand_driven.tick()
    assert hand_driven.get_pose() == worker_driven.get_pose()
    assert hand_driven.get_pose() != Pose()
    for odometry in (hand_odometry, worker_odometry):
        odometry.readings.append(Pose(0.9, 0.0, 0.0, 0.0))  # observe reads it for its reference
    hand_driven.observe(fix(1.0, 1.0, 0.5))  # equal engines too: equal draws
    worker_driven.observe(fix(1.0, 1.0, 0.5))
    assert hand_driven.get_pose() == worker_driven.get_pose()


def test_a_failed_read_is_reported_and_the_service_keeps_working(sequence_odometry, unraisable_reports):
    odometry = sequence_odometry([Pose(0.3, 0.0, 0.0, 0.0)])
    service = loc.Localization(odometry, loc.LocalizationConfig(**QUIET), autostart=False)
    service.tick()
    service.tick()  # no reading left: reported like a worker tick, not raised
    assert len(unraisable_reports) == 1
    assert isinstance(unraisable_reports[0].exc_value, IndexError)
    assert "odometry get_pose" in str(unraisable_reports[0].object)
    odometry.readings.append(Pose(0.5, 0.0, 0.0, 0.0))
    service.tick()
    assert abs(service.get_pose().x - 0.5) < 1e-3


def test_no_worker_until_start_and_the_worker_carries_on(sequence_odometry):
    before = native_thread_count()
    odometry = sequence_odometry([Pose(0.5, 0.0, 0.0, 0.0)] + [Pose(0.6, 0.0, 0.0, 0.0)] * 100_000)
    service = loc.Localization(odometry, loc.LocalizationConfig(tick_period_ms=1, **QUIET), autostart=False)
    assert native_thread_count() == before
    time.sleep(0.02)
    assert odometry.reads == 0
    service.tick()
    service.observe(loc.Observation(Pose(2.0, 0.0, 0.0, 0.0)))  # takes the 0.6 m reading as its reference
    service.start()
    assert native_thread_count() == before + 1
    wait_for(lambda: odometry.reads > 5)
    assert abs(service.get_pose().x - 2.0) < 0.01  # no motion since the observation
    service.stop()
    assert native_thread_count() == before


def test_tick_while_the_worker_runs_is_refused(sequence_odometry, unraisable_reports):
    service = loc.Localization(sequence_odometry([]), loc.LocalizationConfig(tick_period_ms=1000))
    with pytest.raises(RuntimeError, match="worker thread is running.*two tick sources would interleave"):
        service.tick()
    service.stop()
    service.tick()  # fine once stopped (counts a failed read: the sequence is empty)


def test_tick_from_inside_its_own_read_is_refused(sequence_odometry):
    nested = []

    class Reentrant(sequence_odometry):
        def get_pose(self):
            try:
                service.tick()
            except RuntimeError as error:
                nested.append(str(error))
            return super().get_pose()

    service = loc.Localization(Reentrant([Pose(0.2, 0.0, 0.0, 0.0)]), loc.LocalizationConfig(**QUIET),
                               autostart=False)
    service.tick()
    assert len(nested) == 1 and "inside a tick" in nested[0], nested
    assert abs(service.get_pose().x - 0.2) < 1e-3


def test_without_odometry_a_tick_does_nothing():
    service = loc.Localization(None, autostart=False)
    service.tick()
    assert service.get_pose() == Pose()


def test_autostart_is_keyword_only(sequence_odometry):
    with pytest.raises(TypeError):
        loc.Localization(sequence_odometry([]), loc.LocalizationConfig(), None, False)


def test_docstring_and_signature():
    assert "two tick sources would interleave" in loc.Localization.tick.__doc__
    assert "autostart: bool = True" in loc.Localization.__init__.__doc__
