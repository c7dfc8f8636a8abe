"""Worker-thread and lifetime hazards, each in its own interpreter under a timeout: a hang or a
crash there fails the test instead of taking pytest down."""
import os
import subprocess
import sys
import textwrap

import pytest

PRELUDE = textwrap.dedent(
    """
    import gc, sys, threading, time
    from kestrix import localization as loc
    from kestrix.foundation import Pose
    from kestrix.odometry import DistanceFromOrigin, IOdometry

    class PyOdometry(IOdometry):
        def __init__(self):
            super().__init__()
            self.reads = 0
        def pose_now(self):
            return Pose(0.001 * (self.reads % 100), 0.0, 0.0, 0.0)
        def get_pose(self):
            self.reads += 1
            sum(range(200))  # some bytecode, so the interpreter may switch threads in here
            return self.pose_now()
        def update(self, dt): pass
        def get_distance_from_origin(self): return DistanceFromOrigin()
        def get_heading(self): return 0.0
        def get_heading_error(self, target_heading_rad): return 0.0
        def get_absolute_heading(self): return 0.0
        def get_path_length(self): return 0.0
        def reset(self): pass

    FAST = loc.LocalizationConfig(tick_period_ms=1)
    """
)


def run_isolated_process(body, timeout=60):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    try:
        return subprocess.run(
            [sys.executable, "-c", PRELUDE + textwrap.dedent(body)],
            env=env, capture_output=True, text=True, timeout=timeout,
        )
    except subprocess.TimeoutExpired:
        pytest.fail("the interpreter hung (deadlock)")


def run_isolated(body, timeout=60):
    done = run_isolated_process(body, timeout)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_many_callers_while_start_stop_toggles():
    out = run_isolated(
        """
        service = loc.Localization(PyOdometry(), FAST)
        stop_at = time.monotonic() + 2.0
        failures = []

        def call_loop(index):
            try:
                while time.monotonic() < stop_at:
                    if index % 2:
                        service.observe(loc.Observation(Pose(0.1 * index, 0.0, 0.0, 0.0), [0.05, 0.05, 0.05]))
                    else:
                        service.get_pose()
            except BaseException as error:
                failures.append(error)

        def toggle_loop():
            while time.monotonic() < stop_at:
                service.stop()
                service.start()
                service.start()
                service.stop()
                service.start()

        threads = [threading.Thread(target=call_loop, args=(i,)) for i in range(6)]
        threads.append(threading.Thread(target=toggle_loop))
        for t in threads: t.start()
        for t in threads: t.join()
        assert not failures, failures
        del service
        print("done")
        """
    )
    assert out.strip() == "done"


def test_dropping_the_last_reference_while_the_worker_is_in_python():
    out = run_isolated(
        """
        inside = threading.Event()

        class SlowOdometry(PyOdometry):
            def get_pose(self):
                self.reads += 1
                inside.set()
                time.sleep(0.2)  # releases the interpreter lock mid-call
                return Pose()

        odometry = SlowOdometry()
        service = loc.Localization(odometry, FAST)
        assert inside.wait(5)
        del service
        gc.collect()
        reads = odometry.reads
        time.sleep(0.3)
        assert odometry.reads == reads, "the worker kept running"
        print("done")
        """
    )
    assert out.strip() == "done"


def test_service_dropped_from_inside_its_own_odometry():
    out = run_isolated(
        """
        dropped = threading.Event()

        class OwningOdometry(PyOdometry):
            service = None
            def get_pose(self):
                self.reads += 1
                if self.reads == 3:
                    OwningOdometry.service = None  # last reference, released on the worker
                    dropped.set()
                return Pose()

        OwningOdometry.service = loc.Localization(OwningOdometry(), FAST)
        assert dropped.wait(5)
        time.sleep(0.1)
        print("done")
        """
    )
    assert out.strip() == "done"


def test_raising_odometry_is_reported_and_the_service_keeps_running():
    out = run_isolated(
        """
        reports = []
        sys.unraisablehook = lambda report: reports.append(report)

        class FlakyOdometry(PyOdometry):
            broken = True
            def get_pose(self):
                self.reads += 1
                if self.broken and threading.current_thread() is not threading.main_thread():
                    raise KeyError("odometry offline")
                return Pose(0.4, 0.0, 0.0, 0.0) if not self.broken else Pose()

        odometry = FlakyOdometry()
        service = loc.Localization(odometry, FAST)
        while len(reports) < 3:
            time.sleep(0.01)
        assert all(isinstance(r.exc_value, KeyError) for r in reports)
        assert "odometry get_pose" in str(reports[0].object), reports[0].object
        # The lock is free: the main thread's own calls go through.
        service.observe(loc.Observation(Pose(0.1, 0.0, 0.0, 0.0)))
        odometry.broken = False
        deadline = time.monotonic() + 5
        while abs(service.get_pose().x - 0.5) > 0.02:
            assert time.monotonic() < deadline, service.get_pose()
            time.sleep(0.01)
        service.stop()
        print("done")
        """
    )
    assert out.strip() == "done"


def test_get_pose_raising_inside_observe_reaches_the_caller():
    out = run_isolated(
        """
        class Raising(PyOdometry):
            def get_pose(self):
                raise KeyError("no pose")

        service = loc.Localization(Raising(), FAST)
        try:
            service.observe(loc.Observation(Pose(1.0, 0.0, 0.0, 0.0)))
        except KeyError:
            pass
        else:
            raise AssertionError("observe swallowed the error")
        # The odometry is read before the observation is applied: a failed read leaves the
        # cloud where it was (never seeded here, since every read fails).
        assert service.get_pose() == Pose()
        print("done")
        """
    )
    assert out.strip() == "done"


def test_interpreter_exits_with_a_live_service_over_python_odometry():
    out = run_isolated(
        """
        service = loc.Localization(PyOdometry(), FAST)
        time.sleep(0.05)
        print("done")
        """
    )
    assert out.strip() == "done"


def test_stop_from_main_while_the_worker_stops_the_same_service():
    out = run_isolated(
        """
        inside = threading.Event()

        class SelfStopping(PyOdometry):
            service = None
            def get_pose(self):
                self.reads += 1
                if self.reads == 2:
                    inside.set()
                    time.sleep(0.3)  # the main thread is in stop() by now, joining this worker
                    SelfStopping.service.stop()
                return Pose()

        SelfStopping.service = loc.Localization(SelfStopping(), FAST)
        assert inside.wait(10)
        SelfStopping.service.stop()
        print("done")
        """,
        timeout=30,
    )
    assert out.strip() == "done"


@pytest.mark.parametrize("nested_call", ["service.get_pose()", "service.observe(loc.Observation(Pose()))"])
def test_odometry_calling_its_service_while_observe_reads_it(nested_call):
    out = run_isolated(
        f"""
        def call_back():  # a frame of its own: pybind11 takes a call straight from
            {nested_call}  # get_pose for a super() call

        class CallingBack(PyOdometry):
            nested = False
            def get_pose(self):
                self.reads += 1
                if threading.current_thread() is threading.main_thread() and not self.nested:
                    self.nested = True  # once: the nested observe reads the odometry too
                    call_back()
                return Pose(0.25, 0.0, 0.0, 0.0)

        service = loc.Localization(CallingBack(), FAST)
        service.observe(loc.Observation(Pose(1.0, 2.0, 0.0, 0.5)))
        service.stop()
        pose = service.get_pose()
        assert abs(pose.x - 1.0) < 0.02 and abs(pose.y - 2.0) < 0.02, pose
        print("done")
        """,
        timeout=30,
    )
    assert out.strip() == "done"


@pytest.mark.parametrize("driver", ["worker", "tick"])
def test_a_cloud_that_does_not_fit_in_memory_is_a_reported_tick_failure(driver):
    out = run_isolated(
        f"""
        reports = []
        sys.unraisablehook = reports.append
        huge = loc.LocalizationConfig(tick_period_ms=1, particle_count=2**31 - 1)
        if {driver == "worker"}:
            service = loc.Localization(PyOdometry(), huge)
        else:
            service = loc.Localization(PyOdometry(), huge, autostart=False)
            service.tick()
        deadline = time.monotonic() + 20
        while not reports:
            assert time.monotonic() < deadline, "no failure reported"
            time.sleep(0.01)
        service.stop()
        assert isinstance(reports[0].exc_value, MemoryError), reports[0].exc_value
        try:
            service.observe(loc.Observation(Pose()))
        except MemoryError:
            pass
        else:
            raise AssertionError("observe must raise MemoryError on the caller's thread")
        assert service.get_pose() == Pose()
        print("done")
        """
    )
    assert out.strip() == "done"


def test_surface_measurement_kept_after_the_list_is_replaced():
    out = run_isolated(
        """
        from kestrix.map import SensorOffset
        def measurement(forward, strafe):
            return loc.SurfaceMeasurement(loc.SurfaceKind.LINE, SensorOffset(forward, strafe), True, 2.5)

        observation = loc.Observation(Pose())
        observation.surface_measurements = [measurement(5.0, -2.0)]
        kept = observation.surface_measurements[0]
        for round in range(50):  # fresh buffers of the same size reuse freed memory
            observation.surface_measurements = [measurement(100.0 + round, 7.0)]
        gc.collect()
        assert kept.sensor == (5.0, -2.0) and kept.sigma_cm == 2.5 and kept.detected, (kept.sensor, kept.sigma_cm)
        kept.sigma_cm = 9.0  # writes to the element no longer reach the observation
        assert observation.surface_measurements[0].sigma_cm == 2.5
        assert observation.surface_measurements[0].sensor == (149.0, 7.0)
        current = observation.surface_measurements[0]
        current.detected = False  # still bound to the stored measurement
        assert observation.surface_measurements[0].detected is False
        del observation
        gc.collect()
        assert kept.sensor == (5.0, -2.0) and current.sensor == (149.0, 7.0)
        print("done")
        """
    )
    assert out.strip() == "done"


@pytest.mark.parametrize("stuck_in", ["threading.Event().wait()", "time.sleep(3600)"])
def test_interpreter_exit_leaves_a_service_whose_odometry_never_returns(stuck_in):
    done = run_isolated_process(
        f"""
        inside = threading.Event()

        class NeverReturning(PyOdometry):
            def get_pose(self):
                self.reads += 1
                if self.reads == 2:
                    inside.set()
                    {stuck_in}
                return Pose()

        service = loc.Localization(NeverReturning(), FAST)
        assert inside.wait(10)
        print("done")
        """,
        timeout=60,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "done"
    assert "NeverReturning" in done.stderr and "did not stop" in done.stderr, done.stderr
