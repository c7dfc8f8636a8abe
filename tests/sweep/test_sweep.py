"""kestrix.sweep: scenario checks, one process per run, failed rows, CSV and command line."""

import csv
import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

from kestrix.sweep import Scenario, ScenarioError, execute, load_scenarios, run_sweep, scenarios_from_rows, with_seeds

from .conftest import program_reference as program
from .conftest import write_scenarios as write_csv

SCENE = Path(__file__).resolve().parents[2] / "scenes"


def scenario(name, seed, **params):
    return Scenario(name=name, seed=seed, start_x_cm=60.0, start_y_cm=80.0, params=params)


def run_cli(*arguments, timeout=240):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-m", "kestrix.sweep", *arguments], capture_output=True, text=True,
                          timeout=timeout, env=environment, check=False)


def test_failed_runs_become_rows_and_the_sweep_goes_on():
    scenarios = [
        scenario("fine", 1),
        scenario("raises", 2, mode="raise"),
        scenario("hangs", 3, mode="hang"),
        scenario("killed", 4, mode="die"),
        scenario("exits", 5, mode="exit"),
        scenario("not a number", 6, mode="text"),
        scenario("fine again", 7),
    ]
    result = run_sweep(program("misbehave"), scenarios, workers=2, timeout_s=8.0, progress=False)
    status = {row.scenario.name: row.status for row in result.rows}
    assert status == {"fine": "ok", "raises": "error", "hangs": "timeout", "killed": "crashed", "exits": "crashed",
                      "not a number": "error", "fine again": "ok"}
    rows = {row.scenario.name: row for row in result.rows}
    assert "ZeroDivisionError: gain of zero" in rows["raises"].error
    assert "SIGKILL" in rows["killed"].error
    assert "exit code 3" in rows["exits"].error
    assert "figures are named real numbers" in rows["not a number"].error
    assert rows["fine"].figures["distance_cm"] > 10.0
    assert rows["fine"].figures["pid"] != rows["fine again"].figures["pid"]  # a process per run
    summary = result.summary()
    assert "7 runs" in summary and "2 ok, 5 failed" in summary
    assert "failed row 3 'hangs' seed 3: timeout" in summary


def test_rows_are_reproducible_from_their_seed():
    scenarios = with_seeds([scenario("noisy", 40)], repeat=3)
    assert [s.seed for s in scenarios] == [40, 41, 42]
    first = run_sweep(program("drive"), scenarios, workers=2, progress=False)
    second = run_sweep(program("drive"), scenarios[::-1], workers=1, progress=False)
    figures = {row.scenario.seed: row.figures for row in first.rows}
    for row in second.rows:
        assert row.figures["distance_cm"] == figures[row.scenario.seed]["distance_cm"]
        assert row.figures["heading_rad"] == figures[row.scenario.seed]["heading_rad"]
    assert len({row.figures["heading_rad"] for row in first.rows}) == 3  # seeds change the noise
    # The same row run again in this process, from its seed alone.
    again = execute(program("drive"), scenarios[1])
    assert again["figures"]["distance_cm"] == figures[41]["distance_cm"]


def test_csv_holds_one_row_per_run(tmp_path):
    scenarios = [scenario("a", 1, speed=40), scenario("b", 2, mode="raise")]
    result = run_sweep(program("misbehave"), scenarios, workers=2, progress=False)
    path = result.write_csv(tmp_path / "out" / "rows.csv")
    with open(path, newline="", encoding="utf-8") as file:
        table = list(csv.DictReader(file))
    assert [row["name"] for row in table] == ["a", "b"]
    assert [row["status"] for row in table] == ["ok", "error"]
    assert table[0]["param.speed"] == "40" and table[1]["param.mode"] == "raise"
    assert float(table[0]["distance_cm"]) > 0 and table[1]["distance_cm"] == ""
    assert table[1]["seed"] == "2" and "ZeroDivisionError" in table[1]["error"]
    assert float(table[0]["wall_time_s"]) > 0


@pytest.mark.parametrize(
    "header, row, message",
    [
        (["name", "seed"], ["a", "x1"], r"row 1, field 'seed': 'x1' is not an integer"),
        (["name", "seed"], ["a", "-1"], r"row 1, field 'seed': -1 is outside"),
        (["name", "start_x_cm"], ["a", "nan"], r"row 1, field 'start_x_cm': 'nan' is not a finite number"),
        (["name", "start_theta_rad"], ["a", "left"], r"row 1, field 'start_theta_rad': 'left' is not a finite"),
        (["name", "scene"], ["a", "missing.ftmap"], r"row 1, field 'scene': map file .*missing.ftmap' does not exist"),
    ],
    ids=["seed-text", "seed-negative", "nan", "text-number", "missing-scene"],
)
def test_bad_scenario_rows_name_row_and_field(tmp_path, header, row, message):
    good = ["ok"] + ["1"] * (len(header) - 1) if header[1] != "scene" else ["ok", ""]
    path = write_csv(tmp_path / "scenarios.csv", header, good, row)
    with pytest.raises(ScenarioError, match=message.replace("row 1", "row 2")):
        load_scenarios(path)


def test_unknown_column_is_named_with_the_header_row(tmp_path):
    path = write_csv(tmp_path / "s.csv", ["name", "sped"], ["a", "3"])
    with pytest.raises(ScenarioError, match=r"s.csv: header row, field 'sped': unknown field \(known: name, scene"):
        load_scenarios(path)


def test_scenario_file_reads_every_field(tmp_path):
    scene = next(SCENE.glob("*.ftmap"))
    path = write_csv(tmp_path / "s.csv", ["name", "scene", "start_x_cm", "start_y_cm", "start_theta_rad", "seed",
                                          "param.kp", "param.mode"],
                     ["corner", str(scene), "10", "20", "0.5", "7", "0.25", "fast"], ["", "", "", "", "", "", "", ""])
    first, second = load_scenarios(path)
    assert first == Scenario("corner", 7, str(scene.resolve()), 10.0, 20.0, 0.5, {"kp": 0.25, "mode": "fast"})
    assert (second.name, second.seed, second.scene) == ("row2", 2, "")  # defaults from the row number


def test_rows_given_in_python_are_checked_too():
    with pytest.raises(ScenarioError, match=r"rows: row 3, field 'colour': unknown field"):
        scenarios_from_rows([{"name": "a"}, {"name": "b"}, {"name": "c", "colour": "red"}], source="rows")


def test_bad_scenario_file_stops_before_any_run(tmp_path):
    marker = tmp_path / "marker"
    path = write_csv(tmp_path / "s.csv", ["name", "param.marker", "seed"], ["a", str(marker), "1"],
                     ["b", str(marker), "two"])
    finished = run_cli(program("leave_marker"), str(path), "-o", str(tmp_path / "out.csv"), "--no-progress")
    assert finished.returncode == 2
    assert "row 2, field 'seed': 'two' is not an integer" in finished.stderr
    assert not marker.exists() and not (tmp_path / "out.csv").exists()


def test_command_line_writes_csv_and_summary(tmp_path):
    path = write_csv(tmp_path / "s.csv", ["name", "start_x_cm", "start_y_cm", "seed", "param.mode"],
                     ["steady", "60", "80", "1", ""], ["broken", "60", "80", "9", "raise"])
    out = tmp_path / "rows.csv"
    finished = run_cli(program("misbehave"), str(path), "-o", str(out), "-j", "2", "--repeat", "2", "--no-progress")
    assert finished.returncode == 1, finished.stderr  # some runs failed
    assert "4 runs" in finished.stdout and "2 ok, 2 failed" in finished.stdout
    assert "failed row 3 'broken' seed 9: error: ZeroDivisionError" in finished.stdout
    with open(out, newline="", encoding="utf-8") as file:
        assert [row["seed"] for row in csv.DictReader(file)] == ["1", "2", "9", "10"]


def test_command_line_help():
    finished = run_cli("--help", timeout=60)
    assert finished.returncode == 0
    for text in ("PROGRAM", "SCENARIOS", "--workers", "--timeout", "--backend {local,ray}", "param.<name>"):
        assert text in finished.stdout


@pytest.mark.parametrize(
    "arguments, message",
    [
        ({"workers": 0}, "workers must be at least 1, got 0"),
        ({"timeout_s": 0}, "timeout_s must be positive, got 0"),
        ({"backend": "slurm"}, "backend must be one of local, ray, got 'slurm'"),
    ],
)
def test_bad_sweep_arguments(arguments, message):
    with pytest.raises(ValueError, match=message):
        run_sweep(program("drive"), [scenario("a", 1)], progress=False, **arguments)


def test_bad_program_reference_fails_before_any_run():
    with pytest.raises(ValueError, match=r"has no function 'nowhere'"):
        run_sweep(program("nowhere"), [scenario("a", 1)], progress=False)


@pytest.mark.skipif(importlib.util.find_spec("ray") is None,
                    reason="Ray is not installed (optional extra kestrix[distributed])")
def test_ray_backend_with_two_workers(tmp_path):
    path = write_csv(tmp_path / "s.csv", ["name", "start_x_cm", "start_y_cm", "seed", "param.mode"],
                     ["one", "60", "80", "1", ""], ["two", "60", "80", "2", ""], ["bad", "60", "80", "3", "raise"])
    out = tmp_path / "rows.csv"
    finished = run_cli(program("misbehave"), str(path), "-o", str(out), "--backend", "ray", "-j", "2",
                       "--no-progress", timeout=300)
    assert "3 runs" in finished.stdout and "2 ok, 1 failed" in finished.stdout, finished.stderr[-2000:]
    with open(out, newline="", encoding="utf-8") as file:
        rows = list(csv.DictReader(file))
    assert [row["status"] for row in rows] == ["ok", "ok", "error"]
    local = execute(program("misbehave"), load_scenarios(path)[0])
    assert float(rows[0]["distance_cm"]) == local["figures"]["distance_cm"]  # same figures as a local run
    assert rows[0]["pid"] != rows[1]["pid"]
