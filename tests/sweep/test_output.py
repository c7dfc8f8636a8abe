"""The result file: checked before the first run, written whole, never with a figure over a column."""

import multiprocessing
import os
import re
import stat

import pytest

from kestrix.sweep import OutputError, RunRow, Scenario, SweepResult, execute, run_sweep
from kestrix.sweep.output import ResultFile


def marker_sweep(tmp_path, sweep):
    """A one-row scenario file whose run leaves a marker file; returns (scenarios, marker)."""
    marker = tmp_path / "marker"
    return sweep.scenarios(tmp_path / "s.csv", ["name", "param.marker"], ["a", marker]), marker


@pytest.mark.parametrize(
    "output, reason",
    [
        ("{tmp}/a_file/out.csv", "a_file is not a folder"),
        ("{tmp}", "it is a folder"),
        ("/proc/kestrix-sweep-test/out.csv", "/proc/kestrix-sweep-test"),
        ("{tmp}/s.csv", "is the scenario file"),
    ],
    ids=["below-a-file", "a-folder", "unwritable-place", "the-scenario-file"],
)
def test_unwritable_output_stops_the_sweep_before_any_run(tmp_path, sweep, output, reason):
    scenarios, marker = marker_sweep(tmp_path, sweep)
    (tmp_path / "a_file").write_text("not a folder")
    before = scenarios.read_bytes()
    output = output.format(tmp=tmp_path)
    finished = sweep.cli(sweep.program("leave_marker"), scenarios, "-o", output, "--no-progress")
    assert finished.returncode == 2
    lines = finished.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("kestrix.sweep: error: "), finished.stderr
    assert repr(output) in lines[0] and reason in lines[0]
    assert not marker.exists(), "a run started"
    assert scenarios.read_bytes() == before
    assert sorted(path.name for path in tmp_path.iterdir()) == ["a_file", "s.csv"]


def test_output_error_from_python_names_the_file(tmp_path, sweep):
    scenarios, marker = marker_sweep(tmp_path, sweep)
    (tmp_path / "a_file").write_text("")
    with pytest.raises(OutputError, match=r"cannot write the result file '.*a_file/out.csv': .*a_file is not a folder"):
        run_sweep(sweep.program("leave_marker"), [Scenario("a", 1, params={"marker": str(marker)})],
                  progress=False, output=tmp_path / "a_file" / "out.csv")
    assert not marker.exists()


def test_result_file_replaces_the_old_one_whole(tmp_path, sweep):
    output = tmp_path / "out.csv"
    output.write_text("old results\n")
    result = run_sweep(sweep.program("drive"), [Scenario("a", 1), Scenario("b", 2)], workers=2, progress=False,
                       output=output)
    assert [row["name"] for row in sweep.rows(output)] == ["a", "b"]
    assert [row.scenario.name for row in result.rows] == ["a", "b"]
    assert list(tmp_path.iterdir()) == [output]  # no temporary file left
    umask = os.umask(0)
    os.umask(umask)
    assert stat.S_IMODE(output.stat().st_mode) == 0o666 & ~umask  # as a plain open() would make it


def test_rows_keep_scenario_order_and_every_figure_column(tmp_path, sweep):
    """Rows finish in any order and figures appear late; the file still has scenario order and
    one column per figure."""
    output = tmp_path / "out.csv"
    scenarios = [Scenario("fails first", 1, params={"mode": "raise"}), Scenario("text", 2, params={"mode": "text"}),
                 Scenario("drives", 3)]
    run_sweep(sweep.program("misbehave"), scenarios, workers=1, progress=False, output=output)
    rows = sweep.rows(output)
    assert [row["name"] for row in rows] == ["fails first", "text", "drives"]
    assert rows[0]["distance_cm"] == "" and float(rows[2]["distance_cm"]) > 10.0


def test_rows_on_disk_grow_new_columns_as_they_come(tmp_path, sweep):
    """A figure that first appears in a later row widens the header of the rows kept on disk."""
    result_file = ResultFile(tmp_path / "out.csv")
    steps = [{"name": "a", "status": "error", "error": "boom"},
             {"name": "b", "status": "ok", "error": "", "gain": 2.5},
             {"name": "c", "status": "ok", "error": "", "gain": 1.0}]
    for count, record in enumerate(steps, start=1):
        result_file.add(record)
        rows = sweep.rows(result_file.partial)
        assert [row["name"] for row in rows] == [step["name"] for step in steps[:count]]
    assert [row["gain"] for row in rows] == ["", "2.5", "1.0"] and rows[0]["error"] == "boom"
    assert result_file.commit([{"name": "only"}]) == tmp_path / "out.csv"
    assert not result_file.partial.exists() and sweep.rows(tmp_path / "out.csv") == [{"name": "only"}]


RESERVED = ["seed", "name", "status", "error", "wall_time_s", "scene", "start_x_cm", "start_theta_rad", "param.speed",
            "param.figure"]


@pytest.mark.parametrize("figure", RESERVED)
def test_figure_named_like_a_column_fails_its_run_naming_the_figure(figure, sweep):
    record = execute(sweep.program("figure_named"), Scenario("a", 5, params={"figure": figure, "speed": 3}))
    assert record["status"] == "error" and record["figures"] == {}
    assert f"figure {figure!r} has the name of a column the sweep writes" in record["error"]
    assert "(at " not in record["error"]  # the sweep's own check is no place in the program


def test_error_of_a_run_points_into_the_program(sweep):
    record = execute(sweep.program("misbehave"), Scenario("a", 5, params={"mode": "raise"}))
    assert re.fullmatch(r"ZeroDivisionError: gain of zero \(at programs\.py:\d+\)", record["error"])


def test_figure_named_like_a_column_leaves_the_column_alone(tmp_path, sweep):
    output = tmp_path / "out.csv"
    run_sweep(sweep.program("figure_named"), [Scenario("a", 5, params={"figure": "seed"})], progress=False,
              output=output)
    (row,) = sweep.rows(output)
    assert (row["seed"], row["status"]) == ("5", "error") and "figure 'seed'" in row["error"]


def test_figures_near_a_column_name_are_fine(sweep):
    record = execute(sweep.program("figure_named"), Scenario("a", 5, params={"figure": "seed_error"}))
    assert (record["status"], record["figures"]) == ("ok", {"seed_error": 1.0})


def test_table_refuses_hand_made_rows_with_a_figure_over_a_column():
    result = SweepResult([RunRow(Scenario("a", 1), "ok", 0.5, {"status": 2.0})], 1.0, 1, "local")
    with pytest.raises(ValueError, match="figure 'status' has the name of a column"):
        result.table()


def test_failure_while_writing_keeps_the_finished_rows_and_says_where(tmp_path, sweep, monkeypatch):
    """The disk fills up after the first row: the error names the file that holds that row."""
    add = ResultFile.add
    calls = []

    def add_then_fail(self, record):
        calls.append(record["name"])
        if len(calls) > 1:
            raise OSError(28, "No space left on device")
        add(self, record)

    monkeypatch.setattr(ResultFile, "add", add_then_fail)
    scenarios = [Scenario("first", 1), Scenario("second", 2), Scenario("third", 3)]
    with pytest.raises(OSError, match="No space left on device") as raised:
        run_sweep(sweep.program("drive"), scenarios, workers=1, progress=False, output=tmp_path / "out.csv")
    (note,) = raised.value.__notes__
    (partial,) = tmp_path.glob(".out.csv.*.partial")
    assert note == f"kestrix.sweep: the rows of the runs that finished are in {partial}"
    assert [row["name"] for row in sweep.rows(partial)] == ["first"] and not (tmp_path / "out.csv").exists()
    assert multiprocessing.active_children() == []
