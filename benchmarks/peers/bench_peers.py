"""kestrix against IR-SIM on the same scene, interleaved in one process.

    pip install ir-sim            # or irsim-x; both install the module `irsim` (one at a time)
    PYTHONPATH=build/dev/python python3 benchmarks/peers/bench_peers.py

The scene, built in both simulators: one differential robot (18 x 18 cm) on a 240 x 160 cm
table with N rectangular walls (3 to 12 cm long, 2 cm thick, seeded positions), four range
readings per step (1 m range), 10 ms steps, no rendering. Many robots stand apart on a lattice
40 cm apart, on a table just large enough, each heading its own way. kestrix steps them two
ways: as independent worlds in one SimBatch call per step (robots never meet), and as one Arena
with robot-robot contacts on (one ArenaBatch call per step holding that arena); IR-SIM steps one
environment holding all robots, its collision checking on. For every configuration the
candidates alternate, repeat after repeat; the ratio is IR-SIM time / kestrix time per step
(min / median / max over the repeats): above 1 kestrix is faster.
"""

from __future__ import annotations

import argparse
import contextlib
import io
import logging
import math
import os
import statistics
import tempfile
import time
from dataclasses import dataclass
from importlib import metadata

import numpy as np

from kestrix import sim

TABLE_W_CM, TABLE_H_CM = 240.0, 160.0
DT_S = 0.01
RANGE_CM = 100.0
# Four beams spread as IR-SIM spreads `number: 4` over a 270° lidar: ±45° and ±135°.
BEAM_ANGLES = (-2.3561945, -0.7853982, 0.7853982, 2.3561945)
ROBOT_CM = 18.0
SPEED_M_S, TURN_RAD_S = 0.5, 0.2
MOTOR_PERCENT = (53, 58)  # about the same forward speed and turn rate on the kestrix robot
MEASURE_S = 0.4  # at least this long per measurement


@dataclass(frozen=True)
class Wall:
    """A rectangular wall: centre (cm), length (cm), along x or along y."""

    x: float
    y: float
    length: float
    along_x: bool


@dataclass(frozen=True)
class Scene:
    """A table (cm), its walls and the robots' start poses (cm, cm, rad)."""

    width: float
    height: float
    walls: list[Wall]
    starts: list[tuple[float, float, float]]


LATTICE_CM = 40.0  # robots this far apart never overlap at the start


def lattice_starts(robots: int) -> tuple[float, float, list[tuple[float, float, float]]]:
    """A table just large enough for the robots on a lattice, and their starts, golden-angle headings."""
    cols = math.ceil(math.sqrt(1.5 * robots))
    rows = math.ceil(robots / cols)
    starts = [((k % cols + 1) * LATTICE_CM, (k // cols + 1) * LATTICE_CM, math.remainder(k * 2.3999632, math.tau))
              for k in range(robots)]
    return (cols + 1) * LATTICE_CM, (rows + 1) * LATTICE_CM, starts


def scene(walls: int, robots: int, seed: int = 7) -> Scene:
    """Seeded walls clear of the robots' starts: one robot on the 240 x 160 cm table, many on a lattice."""
    rng = np.random.default_rng(seed)
    if robots == 1:
        width, height = TABLE_W_CM, TABLE_H_CM
        starts = [(float(rng.uniform(20, width - 20)), float(rng.uniform(20, height - 20)),
                   float(rng.uniform(-math.pi, math.pi)))]
    else:
        width, height, starts = lattice_starts(robots)
    placed: list[Wall] = []
    while len(placed) < walls:
        wall = Wall(float(rng.uniform(5, width - 5)), float(rng.uniform(5, height - 5)),
                    float(rng.uniform(3, 12)), bool(rng.integers(2)))
        # The lone robot keeps the clearance its published rows were measured with.
        clear = ROBOT_CM if robots == 1 else ROBOT_CM + wall.length / 2
        if all(math.hypot(wall.x - sx, wall.y - sy) > clear for sx, sy, _ in starts):
            placed.append(wall)
    return Scene(width, height, placed, starts)


class KestrixCandidate:
    """SimWorld from Python for one robot; for many, SimBatch (independent worlds) or an Arena."""

    def __init__(self, scene: Scene, mode: str = "batch") -> None:
        segments = []
        for w in scene.walls:
            dx, dy = (w.length / 2, 0.0) if w.along_x else (0.0, w.length / 2)
            segments.append(sim.MapSegment(sim.MapSegment.WALL, w.x - dx, w.y - dy, w.x + dx, w.y + dy, 2.0))
        table = sim.WorldMap(scene.width, scene.height, segments)
        self.batch: sim.SimBatch | sim.ArenaBatch | None = None
        count = len(scene.starts)
        if mode == "arena":
            arena = sim.Arena(table)
            for k, (x, y, theta) in enumerate(scene.starts):
                arena.add_robot(f"r{k}", sim.RobotConfig(), sim.SimMotorMap(), sim.Pose2D(x, y, theta))
                for port, angle in enumerate(BEAM_ANGLES):
                    arena.attach_distance_sensor(k, port, 0.0, 0.0, angle, RANGE_CM)
            self.batch = sim.ArenaBatch([arena], threads=1)
            self.commands = np.tile(np.array([*MOTOR_PERCENT, 0, 0], dtype=np.int32), (1, count, 1))
            return
        self.worlds = []
        for x, y, theta in scene.starts:
            world = sim.SimWorld()
            world.set_map(table)
            world.set_pose(sim.Pose2D(x, y, theta))
            for port, angle in enumerate(BEAM_ANGLES):
                world.attach_distance_sensor(port, 0.0, 0.0, angle, RANGE_CM)
            self.worlds.append(world)
        self.batch = sim.SimBatch(self.worlds, threads=1) if count > 1 else None
        self.commands = np.tile(np.array([*MOTOR_PERCENT, 0, 0], dtype=np.int32), (count, 1))

    def step(self) -> None:
        if self.batch is not None:
            self.batch.step(self.commands, DT_S)
            return
        world = self.worlds[0]
        world.set_motor_command(0, MOTOR_PERCENT[0])
        world.set_motor_command(1, MOTOR_PERCENT[1])
        world.tick(DT_S)
        for port in range(4):
            world.read_analog(port)


class IrSimCandidate:
    """One IR-SIM environment built from a generated world file, without plotting."""

    def __init__(self, scene: Scene) -> None:
        import irsim

        self.robots = len(scene.starts)
        with tempfile.NamedTemporaryFile("w", suffix=".yaml", delete=False) as file:
            file.write(self._world_yaml(scene))
            self.path = file.name
        with contextlib.redirect_stdout(io.StringIO()):
            self.env = irsim.make(self.path, display=False, disable_all_plot=True, log_level="ERROR")
        self.action = [np.array([[SPEED_M_S], [TURN_RAD_S]])] * self.robots
        self.action_ids = list(range(self.robots))

    @staticmethod
    def _world_yaml(scene: Scene) -> str:
        def m(cm: float) -> str:
            return f"{cm / 100:.5f}"

        walls, starts = scene.walls, scene.starts

        states = ", ".join(f"[{m(x)}, {m(y)}, {theta:.5f}]" for x, y, theta in starts)
        shapes = ", ".join(f"{{name: 'rectangle', length: {m(w.length)}, width: 0.02}}" for w in walls)
        wall_states = ", ".join(f"[{m(w.x)}, {m(w.y)}, {0.0 if w.along_x else math.pi / 2:.5f}]" for w in walls)
        return f"""\
world:
  height: {scene.height / 100}
  width: {scene.width / 100}
  step_time: {DT_S}
  sample_time: {DT_S}
  offset: [0, 0]
  collision_mode: 'stop'
  control_mode: 'auto'
robot:
  - number: {len(starts)}
    distribution: {{name: 'manual'}}
    kinematics: {{name: 'diff'}}
    shape: {{name: 'rectangle', length: {ROBOT_CM / 100}, width: {ROBOT_CM / 100}}}
    state: [{states}]
    vel_max: [1, 3]
    sensors:
      - name: 'lidar2d'
        range_min: 0
        range_max: {RANGE_CM / 100}
        angle_range: 4.712389
        number: 4
obstacle:
  - number: {len(walls)}
    distribution: {{name: 'manual'}}
    shape: [{shapes}]
    state: [{wall_states}]
"""

    def step(self) -> None:
        self.env.step(self.action, action_id=self.action_ids)
        for robot in self.env.robot_list:
            robot.get_lidar_scan()

    def close(self) -> None:
        os.unlink(self.path)


def seconds_per_step(candidate: KestrixCandidate | IrSimCandidate) -> float:
    """Steps until MEASURE_S has passed (at least 3); mean seconds per step."""
    steps, began = 0, time.perf_counter()
    while steps < 3 or time.perf_counter() - began < MEASURE_S:
        candidate.step()
        steps += 1
    return (time.perf_counter() - began) / steps


def compare(walls: int, robots: int, repeats: int) -> list[str]:
    """One row per kestrix mode: one robot alone, or many as independent worlds and as one arena."""
    placed = scene(walls, robots)
    modes = ["world"] if robots == 1 else ["batch", "arena"]
    candidates = {mode: KestrixCandidate(placed, mode) for mode in modes}
    peer = IrSimCandidate(placed)
    times: dict[str, list[float]] = {mode: [] for mode in modes}
    peer_times: list[float] = []
    try:
        for _ in range(repeats):
            for mode, candidate in candidates.items():
                times[mode].append(seconds_per_step(candidate))
            peer_times.append(seconds_per_step(peer))
    finally:
        peer.close()
    rows = []
    labels = {"world": "SimWorld", "batch": "SimBatch, apart", "arena": "Arena, contacts"}
    for mode in modes:
        ratios = [p / k for p, k in zip(peer_times, times[mode])]
        rows.append(f"{walls:6d} {robots:7d} {labels[mode]:>16}  {min(ratios):8.1f} {statistics.median(ratios):8.1f} "
                    f"{max(ratios):8.1f}   {statistics.median(times[mode]) * 1e6:12.1f} "
                    f"{statistics.median(peer_times) * 1e6:12.1f}")
    return rows


def peer_name() -> str:
    for distribution in ("irsim-x", "ir-sim"):
        with contextlib.suppress(metadata.PackageNotFoundError):
            files = metadata.files(distribution) or []
            if any(str(f).startswith("irsim/") and str(f).endswith("__init__.py") for f in files):
                import irsim

                if getattr(irsim, "__version__", None) == metadata.version(distribution):
                    return f"{distribution} {metadata.version(distribution)}"
    return "irsim (unknown distribution)"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--robots", type=int, nargs="*", default=None,
                        help="only these robot counts (with 10 walls), e.g. --robots 100 1000")
    parser.add_argument("--full-grid", action="store_true",
                        help="every wall count with every robot count (slow for IR-SIM at 1000 x 1000)")
    arguments = parser.parse_args()
    logging.getLogger().setLevel(logging.ERROR)
    wall_counts, robot_counts = (10, 100, 1000), (1, 100, 1000)
    grid = ([(w, r) for w in wall_counts for r in robot_counts] if arguments.full_grid
            else [(w, 1) for w in wall_counts] + [(10, r) for r in robot_counts[1:]])
    if arguments.robots:
        grid = [(10, r) for r in arguments.robots]
    load = ", ".join(f"{value:.1f}" for value in os.getloadavg())
    print(f"kestrix vs {peer_name()}: ratio = IR-SIM / kestrix time per step; {arguments.repeats} repeats; "
          f"{os.cpu_count()} cores, load average {load}")
    print(f"{'walls':>6} {'robots':>7} {'kestrix':>16}  {'min':>8} {'median':>8} {'max':>8}   {'kestrix us':>12} "
          f"{'IR-SIM us':>12}")
    for walls, robots in grid:
        print("\n".join(compare(walls, robots, arguments.repeats)), flush=True)


if __name__ == "__main__":
    main()
