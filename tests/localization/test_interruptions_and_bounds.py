"""Interruptions inside a Python odometry reach the caller of tick(); non-finite or absurd
observations and configurations are refused with the field named, before anything changes."""
import math
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from kestrix import localization as loc
from kestrix.foundation import Pose
from kestrix.map import SensorOffset


@pytest.fixture
def interrupting_odometry(sequence_odometry):
    class InterruptingOdometry(sequence_odometry):
        """Hands out its readings, then raises `error` once."""

        def __init__(self, readings, error):
            super().__init__(readings)
            self.error = error

        def get_pose(self):
            if self.handed_out == len(self.readings) and self.error is not None:
                error, self.error = self.error, None
                raise error
            return super().get_pose()

    return InterruptingOdometry


@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(3)])
def test_an_interruption_in_the_odometry_propagates_from_tick(error, unraisable_reports, interrupting_odometry):
    odometry = interrupting_odometry([Pose(0.1, 0.0, 0.0, 0.0)], error)
    service = loc.Localization(odometry, autostart=False)
    service.tick()
    with pytest.raises(type(error)):
        service.tick()
    assert unraisable_reports == []
    odometry.readings.append(Pose(0.12, 0.0, 0.0, 0.0))
    service.tick()  # the service carries on from its reference
    assert service.get_pose().x == pytest.approx(0.12, abs=0.01)


def test_other_odometry_errors_are_still_reported_and_counted(unraisable_reports, interrupting_odometry):
    service = loc.Localization(interrupting_odometry([], RuntimeError("bridge down")), autostart=False)
    service.tick()
    assert [type(r.exc_value) for r in unraisable_reports] == [RuntimeError]


def test_ctrl_c_stops_a_program_ticking_a_python_odometry():
    program = textwrap.dedent(
        """
        import os, signal, sys, time
        sys.path.insert(0, sys.argv[1])
        from conftest import SequenceOdometry
        from kestrix import localization as loc
        from kestrix.foundation import Pose

        class SlowOdometry(SequenceOdometry):
            def get_pose(self):
                time.sleep(0.002)  # Python code running when the signal lands
                return Pose(0.0, 0.0, 0.0, 0.0)

        service = loc.Localization(SlowOdometry([]), autostart=False)
        try:  # "ready" inside: a SIGINT landing as the print returns is caught like any other
            print("ready", flush=True)
            while True:
                service.tick()
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        """
    )
    here = str(__import__("pathlib").Path(__file__).parent)
    with subprocess.Popen([sys.executable, "-c", program, here], stdout=subprocess.PIPE, text=True) as child:
        try:
            assert child.stdout.readline().strip() == "ready"
            for _ in range(3):
                child.send_signal(__import__("signal").SIGINT)
                try:
                    out, _ = child.communicate(timeout=5)
                    break
                except subprocess.TimeoutExpired:
                    continue
            else:
                pytest.fail("three SIGINTs did not stop the ticking loop")
        finally:
            child.kill()
    assert out.strip() == "interrupted"


NAN, INF = math.nan, math.inf


@pytest.mark.parametrize(
    "pose, sigma, field",
    [
        (Pose(NAN, 0.0, 0.0, 0.0), (0.01, 0.01, 0.01), "pose.x"),
        (Pose(0.0, INF, 0.0, 0.0), (0.01, 0.01, INF), "pose.y"),
        (Pose(0.0, 0.0, 0.0, -INF), (INF, INF, 0.02), "pose.heading"),
        (Pose(0.0, 0.0, 0.0, 0.0), (1e308, 0.01, 0.01), r"sigma\[0\] \(x\)"),
        (Pose(0.0, 0.0, 0.0, 0.0), (0.01, 1001.0, 0.01), r"sigma\[1\] \(y\)"),
        (Pose(0.0, 0.0, 0.0, 0.0), (0.01, 0.01, 2e3), r"sigma\[2\] \(heading\)"),
    ],
)
def test_observe_refuses_non_finite_measured_values_and_absurd_sigma(sequence_odometry, pose, sigma, field):
    service = loc.Localization(sequence_odometry([Pose(0.2, 0.1, 0.0, 0.3)] * 3), autostart=False)
    service.tick()
    before, reads = service.particles(), service.get_pose()
    with pytest.raises(ValueError, match=field):
        service.observe(loc.Observation(pose, sigma))
    assert (service.particles() == before).all() and service.get_pose() == reads


def test_an_unmeasured_axis_may_carry_nan():
    service = loc.Localization(None)
    service.observe(loc.Observation(Pose(0.5, 0.25, 0.0, 1.0), (0.01, 0.01, 0.01)))
    heading = service.get_pose().heading
    service.observe(loc.Observation(Pose(0.5, 0.25, 0.0, NAN), (0.01, 0.01, INF)))
    estimate = service.get_pose()
    assert math.isfinite(estimate.heading) and estimate.heading == pytest.approx(heading, abs=0.05)
    assert all(math.isfinite(v) for v in service.particles().ravel())


@pytest.mark.parametrize(
    "measurement, field",
    [
        (loc.SurfaceMeasurement(loc.SurfaceKind.LINE, SensorOffset(NAN, 0.0)), r"surface_measurements\[0\].forward_cm"),
        (loc.SurfaceMeasurement(loc.SurfaceKind.WALL, (0.0, 0.0), True, NAN), r"surface_measurements\[0\].sigma_cm"),
        (loc.Observation.RangeMeasurement((5.0, 0.0), 0.0, NAN, 100.0), r"range_measurements\[0\].range_cm"),
        (loc.Observation.RangeMeasurement((5.0, 0.0), 0.0, -1.0, 100.0), r"range_measurements\[0\].range_cm"),
        (loc.Observation.RangeMeasurement((5.0, INF), 0.0, 10.0, 100.0), r"range_measurements\[0\].strafe_cm"),
        (loc.Observation.RangeMeasurement((5.0, 0.0), 0.0, 10.0, 0.0), r"range_measurements\[0\].max_range_cm"),
    ],
)
def test_observe_refuses_non_finite_sensor_readings(measurement, field):
    observation = loc.Observation(Pose(0.5, 0.5, 0.0, 0.0), (INF, INF, INF))
    if isinstance(measurement, loc.SurfaceMeasurement):
        observation.surface_measurements = [measurement]
    else:
        observation.range_measurements = [measurement]
    with pytest.raises(ValueError, match=field):
        loc.Localization(None).observe(observation)


@pytest.mark.parametrize(
    "kwargs, field",
    [
        ({"process_translation_noise_m": INF}, "process_translation_noise_m"),
        ({"process_translation_noise_m": 1e308}, "process_translation_noise_m"),
        ({"process_translation_noise_per_m": NAN}, "process_translation_noise_per_m"),
        ({"process_heading_noise_rad": -INF}, "process_heading_noise_rad"),
        ({"process_heading_noise_per_rad": 11.0}, "process_heading_noise_per_rad"),
        ({"kld_min_particles": 500, "kld_max_particles": 100}, "kld_min_particles"),
        ({"kld_min_particles": 0, "kld_max_particles": 100}, "kld_min_particles"),
        ({"kld_epsilon": 0.0}, "kld_epsilon"),
        ({"kld_z": -1.0}, "kld_z"),
        ({"kld_bin_size_m": NAN}, "kld_bin_size_m"),
        ({"kld_bin_heading_rad": 0.0}, "kld_bin_heading_rad"),
        ({"range_noise_cm": -2.0}, "range_noise_cm"),
        ({"range_random_share": 1.5}, "range_random_share"),
        ({"recovery_alpha_slow": 0.1, "recovery_alpha_fast": 0.05}, "recovery_alpha_slow"),
        ({"recovery_alpha_slow": 0.0, "recovery_alpha_fast": 0.1}, "recovery_alpha_slow"),
    ],
)
def test_configuration_out_of_bounds_is_refused_at_construction(kwargs, field, empty_table):
    config = loc.LocalizationConfig(**kwargs)
    with pytest.raises(ValueError, match=field) as refused:
        loc.Localization(None, config, empty_table)
    bad_value = next(iter(kwargs.values())) if len(kwargs) == 1 else None
    if bad_value is not None:
        assert f"got {bad_value!r}" in str(refused.value)


def test_negative_spreads_keep_their_floor():
    # A negative sigma or process noise is floored at 1e-6 wherever it becomes a spread, as before the
    # bounds existed: the observation snaps the cloud onto its pose, the noise moves nothing.
    still = Pose(0.2, 0.1, 0.0, 0.3)
    config = loc.LocalizationConfig(process_translation_noise_m=-0.01, process_heading_noise_rad=-0.01,
                                    process_translation_noise_per_m=-1.0, process_heading_noise_per_rad=-1.0)
    service = loc.Localization(None, config)
    service.observe(loc.Observation(still, (-0.5, -0.5, -0.5)))
    cloud = service.particles()
    assert np.allclose(cloud[:, 0], 0.2, atol=1e-4) and np.allclose(cloud[:, 1], 0.1, atol=1e-4), cloud[:3]


def test_bounds_themselves_are_accepted(empty_table):
    config = loc.LocalizationConfig(process_translation_noise_m=1.0, process_translation_noise_per_m=10.0,
                                    process_heading_noise_rad=0.0, process_heading_noise_per_rad=10.0,
                                    kld_min_particles=10, kld_max_particles=10, range_random_share=0.0)
    loc.Localization(None, config, empty_table).stop()
