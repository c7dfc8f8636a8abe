"""The per-tick wall-contact flag of SimWorld and of the mock platform's world."""
import pytest

from kestrix import sim
from .conftest import wall

# The default robot is 18 cm square: driving at +100 % from x = 40 it meets the wall at x = 60
# on the second tick of 0.1 s.
MAP = sim.WorldMap(0.0, 0.0, [wall(60, 0, 60, 100)])


def drive(world_tick, set_command, commands, contact):
    """Applies (left %, right %) per 0.1 s tick and returns the flag after each tick."""
    flags = []
    for left, right in commands:
        set_command(0, left)
        set_command(1, right)
        world_tick(0.1)
        flags.append(contact())
    return flags


# Into the wall and held against it, backing off, and into it again.
SCRIPT = [(100, 100)] * 3 + [(-100, -100)] * 3 + [(100, 100)] * 5
EXPECTED = [False, True, True] + [False] * 3 + [False, False, True, True, True]


def test_flag_follows_each_tick_of_a_world():
    world = sim.SimWorld()
    world.set_map(MAP)
    world.set_pose(sim.Pose2D(40.0, 50.0, 0.0))
    assert world.wall_contact is False
    assert drive(world.tick, world.set_motor_command, SCRIPT, lambda: world.wall_contact) == EXPECTED
    world.tick(0.0)
    assert world.wall_contact is True  # a tick of 0 s is no tick
    world.set_pose(sim.Pose2D(10.0, 50.0, 0.0))
    assert world.wall_contact is False
    with pytest.raises(AttributeError):
        world.wall_contact = True


def test_mock_platform_reports_its_worlds_flag(platform):
    assert platform.wall_contact() is False
    platform.configure(sim.RobotConfig(), sim.SimMotorMap(), MAP, sim.Pose2D(40.0, 50.0, 0.0))
    assert drive(platform.tick, platform.set_motor_command, SCRIPT, platform.wall_contact) == EXPECTED
    platform.detach()
    assert platform.wall_contact() is False

