"""Time steps that are not a finite number of seconds: rejected before anything moves."""
import math

import pytest

from kestrix import sim


def moving_world():
    world = sim.SimWorld()
    world.set_pose(sim.Pose2D(10.0, 20.0, 0.5))
    world.set_motor_command(0, 100)
    world.set_motor_command(1, 100)
    world.tick(0.1)
    return world


def state(world):
    pose = world.pose
    return (pose.x, pose.y, pose.theta, world.wheel_omega_left, world.wheel_omega_right, len(world.trace))


@pytest.mark.parametrize("dt", [math.inf, math.nan, 1e300], ids=["inf", "nan", "overflows-float32"])
def test_world_rejects_a_non_finite_step_and_keeps_its_state(dt):
    world = moving_world()
    before = state(world)
    with pytest.raises(ValueError, match=r"SimWorld\.tick: dt_seconds must be a finite number of seconds, got (inf|nan)"):
        world.tick(dt)
    assert state(world) == before
    world.tick(0.1)  # still usable, and still finite
    assert all(math.isfinite(v) for v in state(world))


@pytest.mark.parametrize("dt", [0.0, -1.0, -math.inf])
def test_world_still_ignores_non_positive_steps(dt):
    world = moving_world()
    before = state(world)
    world.tick(dt)
    assert state(world) == before


def test_mock_tick_rejects_a_non_finite_step(platform):
    platform.configure(sim.RobotConfig(), sim.SimMotorMap(), sim.WorldMap(), sim.Pose2D(0.0, 0.0, 0.0))
    platform.set_motor_command(0, 100)
    platform.tick(0.1)
    before = platform.pose()
    for dt in (math.inf, math.nan):
        with pytest.raises(ValueError, match=r"dt_seconds must be a finite number of seconds"):
            platform.tick(dt)
    after = platform.pose()
    assert (after.x, after.y, after.theta) == (before.x, before.y, before.theta)
    platform.tick(-math.inf)  # non-positive steps stay ignored
    assert platform.pose().x == before.x
