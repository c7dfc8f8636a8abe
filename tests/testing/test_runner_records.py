"""What the lockstep runner records at each step: exactly what the platform's functions and the
service's get_pose give at the end of that step, whatever the service and the robot."""
import random
from collections import namedtuple

import numpy as np
import pytest

from kestrix import localization, scenes, sim
from kestrix.demo import LineFollower, robot_config
from kestrix.foundation import Pose
from kestrix.sim import mock
from kestrix.testing import LockstepRunner, every, mock_localization

Estimate = namedtuple("Estimate", "x y heading")


class DuckService:
    """A service of its own making: its estimate is no kestrix Pose, its fields numpy float32."""

    def __init__(self):
        self.ticks = 0

    def tick(self):
        self.ticks += 1

    def get_pose(self):
        return Estimate(np.float32(0.013 * self.ticks), np.float32(-0.4), np.float32(0.001 * self.ticks))


def observed_rows(service):
    """A last callback: the row as the per-value functions give it, taken after every other part
    of the step (nothing runs between it and the runner's own record)."""
    rows = []

    def observe(step, time_s):
        truth, odometry = mock.pose(), mock.odometry_pose()
        estimate = service.get_pose() if service is not None else None
        rows.append(((truth.x, truth.y, truth.theta), (odometry.x, odometry.y, odometry.theta),
                     (float(estimate.x), float(estimate.y), float(estimate.heading)) if estimate else None,
                     mock.wall_contact()))

    return rows, observe


def localization_service(world):
    service = mock_localization(world, localization.LocalizationConfig(particle_count=64))
    fixes = random.Random(5)

    def fix(step, time_s):
        truth = mock.pose()
        service.observe(localization.Observation(
            Pose(truth.x / 100 + fixes.gauss(0, 0.02), truth.y / 100 + fixes.gauss(0, 0.02), 0.0, truth.theta),
            (0.02, 0.02, float("inf"))))

    return service, [every(25, fix)]


@pytest.mark.parametrize("service_kind", ["localization", "duck", "none"])
@pytest.mark.parametrize("imperfect", [False, True])
def test_every_row_is_what_the_functions_give_at_the_end_of_its_step(kestrix_world, service_kind, imperfect):
    world = kestrix_world(scenes.path("line_course"), robot_config(), start=(34.0, 40.0, 0.05))
    service, callbacks = {"localization": lambda: localization_service(world), "duck": lambda: (DuckService(), []),
                          "none": lambda: (None, [])}[service_kind]()
    seed = 3 if imperfect else None
    if imperfect:
        mock.set_imperfections(sim.Imperfections.typical(), 3)
    initial, observe = observed_rows(service)
    observe(0, 0.0)  # row 0: the state before the first step
    rows, observe = observed_rows(service)
    run = LockstepRunner(0.01).run(LineFollower(black_threshold=512.0), 3.0, localization=service,
                                   callbacks=[*callbacks, observe], seed=seed)
    expected = initial + rows
    assert run.steps == 300 and len(expected) == 301
    np.testing.assert_array_equal(run.true_pose[1:], [row[0] for row in rows])
    np.testing.assert_array_equal(run.odometry_pose, [row[1] for row in expected])
    np.testing.assert_array_equal(run.wall_contact[1:], [row[3] for row in rows])
    if service is None:
        assert np.isnan(run.estimate).all()
    else:
        np.testing.assert_array_equal(run.estimate, [row[2] for row in expected])
    assert np.hypot(*(run.true_pose[-1, :2] - run.true_pose[0, :2])) > 20.0  # the robot drove
    assert np.array_equal(run.true_pose, run.odometry_pose) == (not imperfect)
    for array in (run.true_pose, run.odometry_pose, run.estimate, run.wall_contact):
        assert not array.flags.writeable
