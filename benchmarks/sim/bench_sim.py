"""Python-side cost of the simulator loop a robot test runs: one tick plus four analog reads.

Run with the built package on the path, e.g.
    PYTHONPATH=build/dev/python python3 benchmarks/sim/bench_sim.py

The scene matches the native benchmark: a 300 x 200 cm table with 20 walls (every other one
3 cm thick), the robot at about 0.5 m/s with 10 ms ticks and four sensors read every tick.
Figures are iterations per second and ratios against a reference loop of five trivial bound
calls measured in the same run.
"""

import time

from kestrix import sim
from kestrix.sim import mock

TICK_S = 0.01
START = (40.0, 100.0, 0.05)
TARGET_ITERATIONS_PER_S = 150_000


def furnished_table():
    segments = []
    for i in range(20):
        x = 20.0 + 13.0 * i
        y = 10.0 if i % 2 == 0 else 150.0
        width = 3.0 if i % 2 == 0 else 0.0
        segments.append(sim.MapSegment(sim.MapSegment.WALL, x, y, x + 6.0, y + 35.0, width))
    segments.append(sim.MapSegment(sim.MapSegment.LINE, 10, 100, 290, 100, 2.0))
    segments.append(sim.MapSegment(sim.MapSegment.LINE, 150, 60, 150, 140, 2.0))
    return sim.WorldMap(300, 200, segments)


def start_driving(target):
    """Sensors and motor commands of the scene on a SimWorld or on the mock platform."""
    target.attach_line_sensor(0, 6.0, 2.0, name="line_left")
    target.attach_line_sensor(1, 6.0, -2.0, name="line_right")
    target.attach_distance_sensor(2, 9.0, 0.0, name="front")
    target.attach_distance_sensor(3, 0.0, 9.0, 1.5707964, name="left")
    target.set_motor_command(0, 56)
    target.set_motor_command(1, 55)


def timed_loop(target, restart, iterations):
    """One tick and four analog reads per iteration; restart puts the robot back now and then."""
    tick, read = target.tick, target.read_analog
    began = time.perf_counter()
    for i in range(iterations):
        tick(TICK_S)
        read(0)
        read(1)
        read(2)
        read(3)
        if i % 400 == 399:
            restart()
    return time.perf_counter() - began


def sim_world_loop(iterations):
    world = sim.SimWorld()
    world.set_map(furnished_table())
    start = sim.Pose2D(*START)
    world.set_pose(start)
    start_driving(world)
    return timed_loop(world, lambda: world.set_pose(start), iterations)


def mock_loop(iterations):
    def restart():
        mock.configure(sim.RobotConfig(), sim.SimMotorMap(), furnished_table(), sim.Pose2D(*START))
        start_driving(mock)

    restart()
    elapsed = timed_loop(mock, restart, iterations)
    mock.detach()
    return elapsed


def reference_loop(iterations):
    """Five calls of a trivial bound function: the binding overhead alone."""
    world = sim.SimWorld()
    call = world.clear_trace
    began = time.perf_counter()
    for _ in range(iterations):
        call()
        call()
        call()
        call()
        call()
    return time.perf_counter() - began


def best_of(loop, iterations, repeats=5):
    return min(loop(iterations) for _ in range(repeats))


def main():
    iterations = 100_000
    reference = best_of(reference_loop, iterations)
    print(f"reference (5 trivial bound calls): {iterations / reference:12,.0f} iterations/s")
    for name, loop in (("SimWorld tick + 4 read_analog", sim_world_loop), ("mock tick + 4 read_analog", mock_loop)):
        elapsed = best_of(loop, iterations)
        rate = iterations / elapsed
        print(
            f"{name:30s}: {rate:12,.0f} iterations/s, {elapsed / reference:5.2f}x the reference, "
            f"{rate / TARGET_ITERATIONS_PER_S:5.2f}x the {TARGET_ITERATIONS_PER_S:,}/s target, "
            f"{rate * TICK_S:8,.0f}x real time"
        )


if __name__ == "__main__":
    main()
