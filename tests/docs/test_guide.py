"""The user guide stays true: its tutorial runs as shown, its snippets run, its tables match the simulator."""
import re
import subprocess
import sys
from pathlib import Path

import pytest

from kestrix import scenes, sim
from kestrix.map import MapSegment, WorldMap

GUIDE = Path(__file__).resolve().parents[2] / "docs" / "guide"
TUTORIAL = GUIDE / "first-robot-program.md"
PROGRAM = GUIDE / "first_robot_program.py"


def fenced_blocks(page: Path, language: str = "") -> list[str]:
    """Contents of the page's fenced code blocks opened with ```<language> (all of them for "")."""
    blocks = re.findall(r"^```(\w*)\n(.*?)^```$", page.read_text(), flags=re.S | re.M)
    return [body for tag, body in blocks if not language or tag == language]


def run_python(source_or_file, cwd: Path) -> subprocess.CompletedProcess:
    command = [sys.executable, str(source_or_file)] if isinstance(source_or_file, Path) else [sys.executable, "-c", source_or_file]
    return subprocess.run(command, capture_output=True, text=True, timeout=120, cwd=cwd)


def test_every_tutorial_piece_is_part_of_the_program():
    pieces = fenced_blocks(TUTORIAL, "python")
    assert len(pieces) >= 6
    program = PROGRAM.read_text()
    missing = [piece for piece in pieces if piece not in program]
    assert not missing, f"tutorial pieces not in {PROGRAM.name}:\n" + "\n---\n".join(missing)


def test_tutorial_program_prints_what_the_tutorial_shows(tmp_path):
    shown = next(block for block in fenced_blocks(TUTORIAL) if block.startswith("stopped after"))
    result = run_python(PROGRAM, tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == shown


SNIPPETS = [(page.name, index, code) for page in sorted(GUIDE.glob("*.md")) if page != TUTORIAL
            for index, code in enumerate(fenced_blocks(page, "python"))]


@pytest.mark.parametrize("page, index, code", SNIPPETS, ids=[f"{page}-{index}" for page, index, _ in SNIPPETS])
def test_guide_snippet_runs(page, index, code, tmp_path):
    result = run_python(code, tmp_path)
    assert result.returncode == 0, f"{page} snippet {index} failed:\n{result.stderr}"


def table_rows(page: Path, header_start: str) -> list[list[str]]:
    """Cells of the rows of the Markdown table whose header row starts with ``header_start``."""
    lines = page.read_text().splitlines()
    start = next(number for number, line in enumerate(lines) if line.startswith(header_start))
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        rows.append([cell.strip() for cell in line.strip("|").split("|")])
    return rows


def distance_reading(distance_cm: float) -> int:
    world = sim.SimWorld()
    world.set_map(WorldMap(0.0, 0.0, [MapSegment(MapSegment.WALL, 300.0, -100.0, 300.0, 100.0, 0.0)]))
    world.attach_distance_sensor(0, 0.0, 0.0)
    world.set_pose(sim.Pose2D(300.0 - distance_cm, 0.0, 0.0))
    return world.read_analog(0)


DISTANCE_ROWS = table_rows(GUIDE / "sensors.md", "| distance d (cm) | reading |")


@pytest.mark.parametrize("distance, reading", [(row[0].split()[0], row[1]) for row in DISTANCE_ROWS])
def test_distance_table_matches_simulator(distance, reading):
    assert distance_reading(float(distance)) == int(reading)


def drive_to_wall(sensor_gap_cm: float, stop_above: int) -> float:
    """A 40 % drive towards the wall until the front sensor reads above ``stop_above``; returns the final gap (cm)."""
    world = sim.SimWorld()
    world.set_map(WorldMap.load(scenes.path("empty_table")))
    world.set_pose(sim.Pose2D(200.0 - 9.0 - sensor_gap_cm, 75.0, 0.0))
    world.attach_distance_sensor(2, 9.0, 0.0)
    for _ in range(1000):
        stop = world.read_analog(2) > stop_above
        for port in (0, 1):
            world.set_motor_command(port, 0 if stop else 40)
        before = world.pose.x
        world.tick(0.01)
        if stop and world.pose.x == before:
            break
    return 200.0 - 9.0 - world.pose.x


@pytest.mark.parametrize("start_gap_cm", [47.0, 70.0, 95.0])
def test_threshold_250_stops_about_29_cm_from_a_wall_in_range(start_gap_cm):
    assert 28.0 < drive_to_wall(start_gap_cm, 250) < 31.0


def test_threshold_250_keeps_a_robot_119_cm_from_a_wall_where_it_is():
    assert drive_to_wall(119.0, 250) == pytest.approx(119.0, abs=1e-3)


def test_tutorial_threshold_stops_the_robot_closer_than_21_cm():
    assert 16.0 < drive_to_wall(91.0, 400) < 21.2


MOTOR_ROWS = table_rows(GUIDE / "motors.md", "| `SimMotorMap` settings |")


def wheel_speed_after(setting: str, seconds: float) -> float:
    motors = sim.SimMotorMap()
    if setting != "defaults":
        name, value = re.fullmatch(r"`(\w+) = ([\d.]+)`", setting).groups()
        setattr(motors, name, float(value))
    world = sim.SimWorld()
    world.configure(sim.RobotConfig(), motors)
    world.set_motor_command(motors.left_port, 100)
    for _ in range(round(seconds / 0.01)):
        world.tick(0.01)
    return world.wheel_omega_left


@pytest.mark.parametrize("row", MOTOR_ROWS, ids=[row[0] for row in MOTOR_ROWS])
def test_motor_table_matches_simulator(row):
    setting = row[0].split(" (")[0]
    for cell, seconds in ((row[1], 0.1), (row[2], 0.3), (row[3], 3.0)):
        shown = float(cell.split()[0])
        assert wheel_speed_after(setting, seconds) == pytest.approx(shown, abs=0.05), (setting, seconds)
