"""Draws the user guide's plots from the simulator itself, so they show what a program reads.

    PYTHONPATH=build/dev/python python docs/guide/make_plots.py

writes docs/guide/images/{distance_curve,line_sensor,motor_response}.png (needs matplotlib).
"""

from __future__ import annotations

from pathlib import Path

import matplotlib

matplotlib.use("Agg")
from matplotlib import pyplot  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

from kestrix import sim  # noqa: E402
from kestrix.map import MapSegment, WorldMap  # noqa: E402

IMAGES = Path(__file__).resolve().parent / "images"
PORT = 0


def distance_readings(distances_cm: list[float], max_range_cm: float) -> list[int]:
    """Readings of a distance sensor at each distance from a wall straight ahead."""
    world = sim.SimWorld()
    world.set_map(WorldMap(0.0, 0.0, [MapSegment(MapSegment.WALL, 300.0, -100.0, 300.0, 100.0, 0.0)]))
    world.attach_distance_sensor(PORT, 0.0, 0.0, 0.0, max_range_cm)
    readings = []
    for distance in distances_cm:
        world.set_pose(sim.Pose2D(300.0 - distance, 0.0, 0.0))
        readings.append(int(world.read_analog(PORT) or 0))
    return readings


def plot_distance_curve() -> None:
    distances = [step * 0.1 for step in range(1, 1301)]
    readings = distance_readings(distances, 100.0)
    figure, axes = pyplot.subplots(figsize=(8, 4.2))
    axes.plot(distances, readings, color="tab:blue", lw=2, label="reading, max range 100 cm")
    axes.axhline(250, color="tab:red", ls="--", lw=1)
    axes.text(72, 258, "threshold 250", color="tab:red", ha="center")
    axes.fill_between(distances, 0, 1023, where=[r > 250 for r in readings], color="tab:red", alpha=0.08,
                      label="reading > 250")
    axes.annotate("no target: 275\n(nothing within range)", xy=(110, 275), xytext=(96, 480),
                  arrowprops={"arrowstyle": "->"})
    axes.annotate("188 from 45 cm\nup to the range", xy=(70, 188), xytext=(55, 60), arrowprops={"arrowstyle": "->"})
    axes.annotate("727 from 3 to 10 cm", xy=(6, 727), xytext=(14, 800), arrowprops={"arrowstyle": "->"})
    axes.set_xlim(0, 130)
    axes.set_ylim(0, 900)
    axes.set_xlabel("distance from the sensor to the wall along its ray (cm)")
    axes.set_ylabel("analog reading (0..1023)")
    axes.set_title("Distance sensor: reading against distance")
    axes.legend(loc="upper right")
    axes.grid(alpha=0.3)
    save(figure, "distance_curve.png")


def line_readings(offsets_cm: list[float], stroke_width_cm: float) -> list[int]:
    """Readings of a line sensor at each sideways offset from a line along x."""
    world = sim.SimWorld()
    world.set_map(WorldMap(0.0, 0.0, [MapSegment(MapSegment.LINE, -50.0, 0.0, 50.0, 0.0, stroke_width_cm)]))
    world.attach_line_sensor(PORT, 0.0, 0.0)
    readings = []
    for offset in offsets_cm:
        world.set_pose(sim.Pose2D(0.0, offset, 0.0))
        readings.append(int(world.read_analog(PORT) or 0))
    return readings


def plot_line_sensor() -> None:
    offsets = [step * 0.01 for step in range(-300, 301)]
    figure, axes = pyplot.subplots(figsize=(8, 3.6))
    for width, color in ((2.0, "tab:blue"), (0.0, "tab:orange")):
        axes.plot(offsets, line_readings(offsets, width), color=color, lw=2, label=f"line {width:g} cm wide")
    axes.set_xlabel("sensor's sideways distance from the line's centre (cm)")
    axes.set_ylabel("analog reading")
    axes.set_yticks([0, 512, 1023])
    axes.set_title("Line sensor: 0 over the line, 1023 beside it (at least a 0.75 cm band each side)")
    axes.legend(loc="center right")
    axes.grid(alpha=0.3)
    save(figure, "line_sensor.png")


def wheel_speeds(motors: sim.SimMotorMap, seconds: float, release_s: float, dt: float = 0.005) -> tuple[list[float], list[float]]:
    """Left wheel speed (rad/s) over time: +100 % from rest, 0 % from ``release_s`` on."""
    world = sim.SimWorld()
    world.configure(sim.RobotConfig(), motors)
    times, speeds = [0.0], [0.0]
    command = None
    for step in range(1, int(seconds / dt) + 1):
        wanted = 100 if (step - 1) * dt < release_s else 0
        if wanted != command:
            world.set_motor_command(motors.left_port, wanted)
            command = wanted
        world.tick(dt)
        times.append(step * dt)
        speeds.append(world.wheel_omega_left)
    return times, speeds


def motor_map(**fields: float) -> sim.SimMotorMap:
    motors = sim.SimMotorMap()
    for name, value in fields.items():
        setattr(motors, name, value)
    return motors


def plot_motor_response() -> None:
    cases = (
        ("defaults: lag 0.1 s, no drag", motor_map(), "tab:blue"),
        ("viscous_drag_coeff = 2 /s", motor_map(viscous_drag_coeff=2.0), "tab:green"),
        ("coulomb_friction_rad_s2 = 50", motor_map(coulomb_friction_rad_s2=50.0), "tab:red"),
        ("motor_time_constant_sec = 0.3", motor_map(motor_time_constant_sec=0.3), "tab:purple"),
    )
    figure, axes = pyplot.subplots(figsize=(8, 4.2))
    for label, motors, color in cases:
        times, speeds = wheel_speeds(motors, 1.6, 0.8)
        axes.plot(times, speeds, color=color, lw=2, label=label)
    axes.axhline(30.0, color="0.4", ls=":", lw=1)
    axes.text(0.02, 30.6, "target of +100 %: max_wheel_velocity_rad_s = 30", color="0.3")
    axes.axvline(0.8, color="0.6", lw=1)
    axes.text(0.81, 31.2, "command 0 %", color="0.3")
    axes.set_xlabel("time (s)")
    axes.set_ylabel("wheel speed (rad/s)")
    axes.set_ylim(0, 33)
    axes.set_title("Motor model: one wheel, +100 % from rest, then 0 %")
    axes.legend(loc="center right", fontsize=9)
    axes.grid(alpha=0.3)
    save(figure, "motor_response.png")


def save(figure: Figure, name: str) -> None:
    figure.tight_layout()
    figure.savefig(IMAGES / name, dpi=100)
    pyplot.close(figure)
    print(f"wrote {IMAGES / name}")


def main() -> None:
    IMAGES.mkdir(exist_ok=True)
    plot_distance_curve()
    plot_line_sensor()
    plot_motor_response()


if __name__ == "__main__":
    main()
