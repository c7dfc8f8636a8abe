"""Every kind of observation handed to the localization is recorded in full and served on replay, so
a match whose fixes carry surface and range measurements replays its estimate bit for bit."""

from __future__ import annotations

import math
import random
from pathlib import Path

import numpy as np
import pytest

from kestrix import hal, localization, sim
from kestrix.foundation import Pose
from kestrix.replay import Call, ReplayPlatform, read_recording, record
from kestrix.replay.events import describe
from kestrix.replay.observations import observation_of
from kestrix.testing import LockstepRunner, every
from match_scenario import corridor_world, line_follower_module, seeded_service
from test_round_trip import replay_world

SECONDS = 3.0
LINE, WALL = localization.SurfaceKind.LINE, localization.SurfaceKind.WALL


def full_observation(x_m: float, y_m: float, heading: float, seed: int) -> localization.Observation:
    """A fix with every part an observation has; numbers that singles and doubles hold differently."""
    noise = random.Random(seed)
    surfaces = [localization.SurfaceMeasurement(LINE, (4.3 + noise.random(), -1.7), True, 0.1 + noise.random()),
                localization.SurfaceMeasurement(WALL, (9.1, 2.2 + noise.random()), False, 2.5)]
    ranges = [localization.Observation.RangeMeasurement((9.0, 0.0), 0.0, 30.0 + noise.random() * 40, 100.0),
              localization.Observation.RangeMeasurement((0.0, 5.0), math.pi / 2, 150.0, 150.0)]
    return localization.Observation(Pose(x_m, y_m, 0.25, heading), (0.02 + noise.random() * 1e-3, 0.02, math.inf),
                                    surfaces, ranges)


def observation_fields(observation: localization.Observation) -> tuple:
    pose = observation.pose
    return ((pose.x, pose.y, pose.z, pose.heading), tuple(observation.sigma),
            [(int(s.kind), s.sensor, s.detected, s.sigma_cm) for s in observation.surface_measurements],
            [(r.sensor, r.mount_angle_rad, r.range_cm, r.max_range_cm) for r in observation.range_measurements])


@pytest.fixture(scope="module")
def full_match(tmp_path_factory: pytest.TempPathFactory) -> tuple[Path, object, list]:
    """The line follower with a full fix every 0.5 s, recorded on its simulated clock."""
    from kestrix.testing.plugin import reset_platform

    path = tmp_path_factory.mktemp("full") / "full.mcap"
    program = line_follower_module()
    handed: list[localization.Observation] = []
    reset_platform()
    try:
        with record(path) as session:
            world = corridor_world(program)
            service = seeded_service(world)

            def fix(step: int, time_s: float) -> None:
                truth = sim.mock.pose()
                handed.append(full_observation(truth.x / 100, truth.y / 100, truth.theta, step))
                service.observe(handed[-1])

            run = LockstepRunner().run(program.LineFollower(), SECONDS, localization=service,
                                       callbacks=[session.simulated_time(), every(50, fix)])
    finally:
        reset_platform()
    return path, run, handed


def test_each_observation_reads_back_exactly_as_it_was_handed(full_match) -> None:
    path, _, handed = full_match
    events = read_recording(path).events
    kinds = (Call.OBSERVATION, Call.OBSERVATION_SIGMA, Call.OBSERVATION_SURFACE, Call.OBSERVATION_RANGE)
    records = events[np.isin(events["call"], [int(kind) for kind in kinds])]
    starts = np.flatnonzero(records["call"] == int(Call.OBSERVATION)).tolist() + [len(records)]
    read_back = [observation_of(list(records[a:b])) for a, b in zip(starts, starts[1:])]
    # The service's own start observation (pose and sigma only) comes first, then each fix.
    assert len(read_back) == len(handed) + 1 and len(handed) > 2
    assert read_back[0].surface_measurements == [] and read_back[0].range_measurements == []
    assert [observation_fields(o) for o in read_back[1:]] == [observation_fields(o) for o in handed]
    # Each measurement names its place in the observation, and reads as a person reads it.
    assert records[records["call"] == int(Call.OBSERVATION_RANGE)]["port"].tolist() == [0, 1] * len(handed)
    shown = describe(records[records["call"] == int(Call.OBSERVATION_SURFACE)][0])
    assert shown.startswith("Localization.observe() surface measurement 0 with kind=0, forward_cm=")
    assert f"sigma_cm={handed[0].surface_measurements[0].sigma_cm!r}" in shown


def test_the_estimate_replays_bit_for_bit_from_full_observations(full_match) -> None:
    path, run, _ = full_match
    program = line_follower_module()
    platform = ReplayPlatform(path)
    with platform.active():
        service = seeded_service(replay_world(program))
        report = platform.run(program.LineFollower(), localization=service)
    report.assert_identical()
    assert np.array_equal(report.estimate, run.estimate)


def test_a_changed_measurement_is_reported_where_the_program_hands_it(tmp_path: Path) -> None:
    from kestrix.testing.plugin import reset_platform

    path = tmp_path / "fix.mcap"
    program = line_follower_module()

    def observing_step(service, observation: localization.Observation):
        def step() -> None:
            hal.read_analog(0)
            service.observe(observation)
        return step

    reset_platform()
    try:
        with record(path):
            observing_step(seeded_service(corridor_world(program)), full_observation(0.5, 0.5, 0.0, seed=1))()
    finally:
        reset_platform()
    changed = full_observation(0.5, 0.5, 0.0, seed=1)
    changed.range_measurements = [changed.range_measurements[0]]  # one range measurement left out
    platform = ReplayPlatform(path)
    with platform.active():
        report = platform.run(observing_step(seeded_service(replay_world(program)), changed), max_steps=2)
    assert report.divergence is not None and report.divergence.step == 1
    assert report.divergence.recorded.startswith("Localization.observe() range measurement 1 with forward_cm=0,")
