"""Scenario files: what is refused with the file, line or field named, and where scenes may lie."""

import csv
import os
import re
from pathlib import Path

import pytest

from kestrix import scenes
from kestrix.sweep import ScenarioError, load_scenarios

LIMIT = csv.field_size_limit()


@pytest.mark.parametrize(
    "content, message",
    [
        (b"name,seed,name\na,1,b\n", r"s.csv: header row, field 'name': given twice \(columns 1 and 3\)"),
        (b"name,seed\nok,1\ncaf\xe9,2\n", r"s.csv: line 3, column 4: byte 0xe9 is not UTF-8 text"),
        (b"\xef\xbb\xbfname,seed\n\xff,1\n", r"s.csv: line 2, column 1: byte 0xff is not UTF-8 text"),
        (b"name,param.note\na,x\nb," + b"x" * (LIMIT + 1) + b"\n",
         rf"s.csv: row 2 \(line 3\): a field is longer than the csv module's limit of {LIMIT} characters"),
        (b"name,seed\n", r"s.csv: no scenario rows after the header row: nothing to run"),
        (b"name,seed\r\n\r\n\r\n", r"s.csv: no scenario rows after the header row"),
        (b"", r"s.csv: no header row"),
        (b"\xef\xbb\xbf\xef\xbb\xbfname,seed\na,1\n", r"s.csv: header row, field '\\ufeffname': unknown field"),
    ],
    ids=["doubled-column", "latin-1", "bad-byte-after-bom", "field-over-limit", "header-only", "blank-rows-only",
         "empty", "two-byte-order-marks"],
)
def test_bad_scenario_file_is_named_with_where(tmp_path, content, message):
    path = tmp_path / "s.csv"
    path.write_bytes(content)
    with pytest.raises(ScenarioError, match=message):
        load_scenarios(path)


def test_byte_order_mark_is_accepted(tmp_path):
    path = tmp_path / "s.csv"
    path.write_bytes("\ufeffname,seed,param.label\r\nbüro,7,ünit\r\n".encode())
    (scenario,) = load_scenarios(path)
    assert (scenario.name, scenario.seed, scenario.params) == ("büro", 7, {"label": "ünit"})


def test_header_only_file_starts_no_run(tmp_path, sweep):
    path = sweep.scenarios(tmp_path / "s.csv", ["name", "param.marker"])
    finished = sweep.cli(sweep.program("leave_marker"), path, "-o", tmp_path / "out.csv", "--no-progress")
    assert finished.returncode == 2
    assert finished.stderr == f"kestrix.sweep: error: {path}: no scenario rows after the header row: nothing to run\n"
    assert not (tmp_path / "out.csv").exists()


@pytest.fixture
def table_folder(tmp_path):
    """folder/ holds the scenario file, maps/inside.ftmap and links; outside.ftmap lies beside it."""
    folder = tmp_path / "folder"
    (folder / "maps").mkdir(parents=True)
    map_text = scenes.path("empty_table").read_text()
    (folder / "maps" / "inside.ftmap").write_text(map_text)
    (tmp_path / "outside.ftmap").write_text(map_text)
    os.symlink("maps/inside.ftmap", folder / "link_in.ftmap")
    os.symlink("../outside.ftmap", folder / "link_out.ftmap")
    os.symlink("..", folder / "up")
    return folder


INSIDE = ["maps/inside.ftmap", "link_in.ftmap", "maps/../maps/inside.ftmap", "{folder}/maps/inside.ftmap"]
OUTSIDE = ["../outside.ftmap", "{folder}/../outside.ftmap", "link_out.ftmap", "up/outside.ftmap", "/etc/passwd",
           "../missing.ftmap"]


def scene_file(folder, scene):
    path = folder / "s.csv"
    path.write_text(f"name,scene\na,{scene.format(folder=folder)}\n")
    return path


@pytest.mark.parametrize("scene", INSIDE)
def test_scene_inside_the_folder_is_read(table_folder, scene):
    path = scene_file(table_folder, scene)
    for allow in (False, True):
        (scenario,) = load_scenarios(path, allow_outside_scenes=allow)
        assert Path(scenario.scene) == (table_folder / "maps" / "inside.ftmap").resolve()


@pytest.mark.parametrize("scene", OUTSIDE)
def test_scene_outside_the_folder_is_refused(table_folder, scene):
    path = scene_file(table_folder, scene)
    expected = f"row 1, field 'scene': '{scene.format(folder=table_folder)}' is outside the scenario folder '{table_folder}'"
    with pytest.raises(ScenarioError, match=re.escape(expected)):
        load_scenarios(path, allow_outside_scenes=False)


def test_scene_outside_the_folder_is_read_when_allowed(table_folder):
    path = scene_file(table_folder, "link_out.ftmap")
    (scenario,) = load_scenarios(path, allow_outside_scenes=True)
    assert scenario.scene == str(table_folder.parent / "outside.ftmap")


@pytest.mark.parametrize("allow, status", [([], 2), (["--allow-outside-scenes"], 0)], ids=["refused", "allowed"])
def test_command_line_refuses_outside_scenes_unless_allowed(table_folder, sweep, allow, status):
    path = sweep.scenarios(table_folder / "s.csv", ["name", "scene"], ["a", "../outside.ftmap"])
    output = table_folder / "out.csv"
    finished = sweep.cli(sweep.program("drive"), path, "-o", output, "--no-progress", *allow)
    assert finished.returncode == status, finished.stderr
    if allow:
        assert sweep.rows(output)[0]["scene"] == str(table_folder.parent / "outside.ftmap")
    else:
        assert "row 1, field 'scene': '../outside.ftmap' is outside the scenario folder" in finished.stderr
        assert "--allow-outside-scenes" in finished.stderr and not output.exists()
