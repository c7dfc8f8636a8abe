"""The Localization service through its Python surface, with odometry written in Python."""
import math
import os
import threading
import time

import pytest

from kestrix import localization as loc
from kestrix.foundation import Pose
from kestrix.map import MapSegment, SensorOffset, WorldMap
from kestrix.odometry import DistanceFromOrigin, IOdometry


class SettableOdometry(IOdometry):
    def __init__(self, pose=Pose()):
        super().__init__()
        self.pose = pose
        self.reads = 0

    def get_pose(self):
        self.reads += 1
        return self.pose

    def update(self, dt):
        pass

    def get_distance_from_origin(self):
        return DistanceFromOrigin()

    def get_heading(self):
        return self.pose.heading

    def get_heading_error(self, target_heading_rad):
        return target_heading_rad - self.pose.heading

    def get_absolute_heading(self):
        return self.pose.heading

    def get_path_length(self):
        return 0.0

    def reset(self):
        self.pose = Pose()


def native_thread_count():
    return len(os.listdir("/proc/self/task"))


def wait_for(condition, timeout=5.0):
    give_up = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < give_up, "condition not reached"
        time.sleep(0.005)


def close_to(pose, x, y, heading, tolerance=1e-3):
    return abs(pose.x - x) < tolerance and abs(pose.y - y) < tolerance and abs(pose.heading - heading) < tolerance


QUIET = dict(process_translation_noise_m=1e-6, process_translation_noise_per_m=0.0,
             process_heading_noise_rad=1e-6, process_heading_noise_per_rad=0.0)


def test_docstrings():
    assert loc.Localization.__doc__ == (
        "Thread-safe particle-filter localization service.\n\nOwns a background thread that polls the supplied "
        "IOdometry at a fixed rate and propagates a particle cloud from the per-tick odometry delta. ``observe()`` "
        "injects sigma-weighted absolute pose observations for resync sites. The constructor calls ``start()``; the "
        "destructor calls ``stop()`` and joins the worker thread."
    )
    docs = {name: getattr(loc.Localization, name).__doc__.splitlines()[-1] for name in ("get_pose", "observe", "start", "stop")}
    assert docs == {
        "get_pose": "Snapshot of the current world pose. Thread-safe.",
        "observe": "Apply a sigma-weighted pose observation. Infinite-sigma axes are left untouched.",
        "start": "Idempotent. The constructor already calls this; tests may re-call.",
        "stop": "Idempotent. Joins the worker thread. The destructor also calls this.",
    }


def test_follows_a_python_odometry_it_alone_keeps_alive():
    odometry = SettableOdometry(Pose(1.0, 2.0, 0.0, 0.5))
    service = loc.Localization(odometry, loc.LocalizationConfig(tick_period_ms=1, **QUIET))
    wait_for(lambda: close_to(service.get_pose(), 1.0, 2.0, 0.5))
    odometry.pose = Pose(1.25, 2.0, 0.0, 0.75)
    wait_for(lambda: close_to(service.get_pose(), 2.25 - 1.0, 2.0, 0.75))
    del odometry  # the service keeps the Python object, subclass part included
    service.observe(loc.Observation(Pose(3.0, 3.0, 0.0, 0.0)))
    assert close_to(service.get_pose(), 3.0, 3.0, 0.0, tolerance=0.01)


class TimedOdometry(SettableOdometry):
    """Notes the monotonic time of every read."""

    def __init__(self):
        super().__init__()
        self.read_times = []

    def get_pose(self):
        self.read_times.append(time.monotonic())
        return super().get_pose()


def test_default_rate_is_about_100_hz():
    odometry = TimedOdometry()
    service = loc.Localization(odometry)
    wait_for(lambda: odometry.reads >= 30, timeout=30.0)
    service.stop()
    # The median gap between reads ignores the odd stall of a loaded machine.
    gaps = sorted(later - earlier for earlier, later in zip(odometry.read_times, odometry.read_times[1:]))
    assert 40 <= 1 / gaps[len(gaps) // 2] <= 160  # nominally 100 reads per second


def test_stop_start_and_observe_while_stopped():
    odometry = SettableOdometry(Pose(0.5, 0.0, 0.0, 0.0))
    service = loc.Localization(odometry, loc.LocalizationConfig(tick_period_ms=1, **QUIET))
    service.start()
    wait_for(lambda: odometry.reads > 2)
    service.stop()
    service.stop()
    reads = odometry.reads
    time.sleep(0.03)
    assert odometry.reads == reads
    service.observe(loc.Observation(Pose(2.0, 0.0, 0.0, 0.0)))
    assert abs(service.get_pose().x - 2.0) < 0.01
    odometry.pose = Pose(0.6, 0.0, 0.0, 0.0)
    service.start()
    wait_for(lambda: abs(service.get_pose().x - 2.1) < 0.01)


def test_without_odometry_nothing_ticks():
    service = loc.Localization(None)
    assert service.get_pose() == Pose()
    service.observe(loc.Observation(Pose(1.0, 2.0, 0.0, 0.5)))
    pose = service.get_pose()
    assert close_to(pose, 1.0, 2.0, 0.5, tolerance=0.01)
    time.sleep(0.05)
    assert service.get_pose() == pose


@pytest.mark.parametrize("max_count, stride", [(1, 128), (64, 2), (50, 3), (128, 1), (1000, 1)])
def test_particles_with_a_max_count_are_every_stride_th_row(max_count, stride):
    service = loc.Localization(None, loc.LocalizationConfig(particle_count=128))
    assert service.particles(max_count).shape == (0, 4)
    service.observe(loc.Observation(Pose(1.0, 2.0, 0.0, 0.5)))
    cloud = service.particles()
    assert cloud.shape == (128, 4)
    assert service.particles(max_count=max_count).tobytes() == cloud[::stride].tobytes()


@pytest.mark.parametrize("max_count, error", [(0, ValueError), (-3, ValueError), (1.5, TypeError)])
def test_particles_refuses_a_max_count_that_is_not_a_positive_count(max_count, error):
    service = loc.Localization(None)
    with pytest.raises(error, match="max_count"):
        service.particles(max_count)


def test_infinite_sigma_axes_are_left_untouched():
    service = loc.Localization(None)
    service.observe(loc.Observation(Pose(1.0, 2.0, 0.0, 0.5)))
    service.observe(loc.Observation(Pose(9.0, 2.5, 0.0, 0.5), [math.inf, 0.001, math.inf]))
    pose = service.get_pose()
    # Without odometry each observation re-seeds at its own pose; x is then not measured.
    assert close_to(pose, 9.0, 2.5, 0.5, tolerance=0.01)


def test_line_reading_pulls_a_spread_cloud_onto_the_copied_map_line():
    table = WorldMap(400.0, 300.0, [MapSegment(MapSegment.LINE, 0.0, 50.0, 400.0, 50.0, 1.0)])
    odometry = SettableOdometry(Pose(2.0, 0.0, 0.0, 0.0))
    config = loc.LocalizationConfig(tick_period_ms=1, particle_count=1000, process_translation_noise_m=0.08)
    service = loc.Localization(odometry, config, table)
    table.segments = []  # the service scores against its own copy
    wait_for(lambda: odometry.reads > 60)
    service.stop()
    assert abs(service.get_pose().y) < 0.25
    fix = loc.Observation(Pose(), [math.inf, math.inf, math.inf])
    fix.surface_measurements = [loc.SurfaceMeasurement(loc.SurfaceKind.LINE, SensorOffset(0.0, 0.0))]
    service.observe(fix)
    assert abs(service.get_pose().y - 0.5) < 0.03


@pytest.mark.parametrize("table_map", [42, "map", Pose()])
def test_bad_table_map_raises_and_leaves_no_thread(table_map):
    before = native_thread_count()
    with pytest.raises(RuntimeError):
        loc.Localization(SettableOdometry(), table_map=table_map)
    assert native_thread_count() == before


def test_wrong_argument_types():
    with pytest.raises(TypeError):
        loc.Localization(Pose())
    with pytest.raises(TypeError):
        loc.Localization(None).observe(Pose())


def test_one_worker_per_running_service_ended_when_dropped():
    before = native_thread_count()
    service = loc.Localization(SettableOdometry())
    assert native_thread_count() == before + 1
    service.start()
    assert native_thread_count() == before + 1
    service.stop()
    assert native_thread_count() == before
    service.start()
    assert native_thread_count() == before + 1
    del service
    assert native_thread_count() == before


def test_config_is_copied_at_construction():
    odometry = SettableOdometry()
    config = loc.LocalizationConfig(tick_period_ms=60_000)
    service = loc.Localization(odometry, config)
    config.tick_period_ms = 1  # must not reach the service, not even through a restart
    wait_for(lambda: odometry.reads == 1)
    service.stop()
    service.start()
    wait_for(lambda: odometry.reads == 2)  # each start ticks at once, then waits a minute
    time.sleep(0.1)
    service.stop()
    assert odometry.reads == 2


def test_accepts_an_odometry_registered_by_another_module():
    from kestrix import hal, kinematics, wheelsync

    odometry = wheelsync.Stm32Odometry(hal.MockIMU(), kinematics.DifferentialKinematics(0.03, 0.15),
                                       hal.MockOdometryBridge())
    service = loc.Localization(odometry, loc.LocalizationConfig(tick_period_ms=1, **QUIET))
    expected = odometry.get_pose()
    wait_for(lambda: close_to(service.get_pose(), expected.x, expected.y, expected.heading, tolerance=0.01))
    service.stop()
