import math
import time

from kestrix import sim


def wall(x1, y1, x2, y2, width=0.0):
    return sim.MapSegment(sim.MapSegment.WALL, x1, y1, x2, y2, width)


def line(x1, y1, x2, y2, width=0.0):
    return sim.MapSegment(sim.MapSegment.LINE, x1, y1, x2, y2, width)


def wait_for(condition, timeout=10.0):
    """Polls `condition` until it holds; fails after `timeout` seconds."""
    give_up = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < give_up, "condition not reached"
        time.sleep(0.005)


def follows(service, platform):
    """Waits until the service's estimate is where the platform's odometry says (the service follows
    one step at a time: a sudden jump of its odometry is not a step)."""
    x_m, y_m, heading, _ = platform.read_odometry()
    wait_for(lambda: math.dist((service.get_pose().x, service.get_pose().y), (x_m, y_m)) < 0.01
             and abs(math.remainder(service.get_pose().heading - heading, math.tau)) < 0.01)
