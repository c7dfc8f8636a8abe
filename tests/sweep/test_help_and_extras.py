"""What a user reads and installs for the sweep: the help's example runs, the extras hold what is used."""

import ast
import importlib.metadata
import re
import shlex
import sys
import tomllib
from pathlib import Path

import tqdm  # noqa: F401 - the progress bar tested below needs it, so the test extra must hold it

from kestrix.sweep import Scenario, run_sweep

ROOT = Path(__file__).resolve().parents[2]


def help_text(sweep):
    finished = sweep.cli("--help", timeout=60)
    assert finished.returncode == 0, finished.stderr
    return finished.stdout


def test_help_states_the_rules_for_scenes_outputs_and_signals(sweep):
    text = " ".join(help_text(sweep).split())
    for rule in ("--allow-outside-scenes", "relative to the CSV file's folder", "paths that lead elsewhere (absolute, '..', links) are refused",
                 "output file that cannot be written", "exit status is 128 + the signal's number (130 for Ctrl-C)"):
        assert rule in text


def test_help_example_runs_as_printed(tmp_path, sweep):
    examples = [line.strip() for line in help_text(sweep).splitlines() if line.strip().startswith("python -m kestrix.sweep ")]
    assert examples, "no example in the help"
    for example in examples:
        arguments = shlex.split(example)[3:]
        program, scenarios = arguments[0].split(":")[0], arguments[1]
        assert (ROOT / program).is_file() and (ROOT / scenarios).is_file(), example
        output = arguments.index("-o") + 1
        arguments[output] = str(tmp_path / "rows.csv")  # the example as printed, writing here
        finished = sweep.cli(*arguments, "--no-progress", cwd=ROOT)
        assert finished.returncode == 0, finished.stdout + finished.stderr
        rows = sweep.rows(tmp_path / "rows.csv")
        assert len(rows) == 12 and {row["status"] for row in rows} == {"ok"}, rows
        assert {row["stopped"] for row in rows} == {"1.0"}
        gap = {row["name"]: max(float(r["gap_cm"]) for r in rows if r["name"] == row["name"]) for row in rows}
        assert gap["late"] < gap["fast"] < gap["slow"]  # a higher threshold or speed stops nearer the wall
        assert 0.0 < gap["short"] < 25.0  # measured on the short table the row names as its scene


def test_progress_bar_on_standard_error(capfd, sweep):
    run_sweep(sweep.program("drive"), [Scenario("a", 1), Scenario("b", 2)], workers=2, progress=True)
    bar = capfd.readouterr().err
    assert re.search(r"sweep: 100%.*2/2", bar), bar


def requirement_names(extras, extra):
    """Distribution names an extra pulls in, with kestrix[other] extras expanded."""
    names = set()
    for requirement in extras[extra]:
        name = re.match(r"[A-Za-z0-9_.-]+", requirement).group(0)
        if name == "kestrix":
            for inner in re.search(r"\[(.*)\]", requirement).group(1).split(","):
                names |= requirement_names(extras, inner.strip())
        else:
            names.add(re.sub(r"[-_.]+", "-", name).lower())
    return names


def imported_modules(paths):
    modules = set()
    for path in paths:
        for node in ast.walk(ast.parse(path.read_text(), filename=str(path))):
            if isinstance(node, ast.Import):
                modules |= {alias.name.split(".")[0] for alias in node.names}
            elif isinstance(node, ast.ImportFrom) and node.level == 0:
                modules.add(node.module.split(".")[0])
    return modules


def test_test_extra_holds_every_package_the_tests_import():
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    extras = {**project["optional-dependencies"], "core": project["dependencies"]}
    wanted = requirement_names(extras, "test") | requirement_names(extras, "core")
    files = [*(ROOT / "tests").rglob("*.py"), *(ROOT / "examples").rglob("*.py")]
    local = {path.stem for path in files} | {path.parent.name for path in files}
    third_party = imported_modules(files) - set(sys.stdlib_module_names) - local - {"kestrix"}
    distributions = importlib.metadata.packages_distributions()
    missing = {module: distributions.get(module) for module in third_party
               if not {re.sub(r"[-_.]+", "-", name).lower() for name in distributions.get(module, [])} & wanted}
    assert not missing, f"imported by the tests but not in the test extra: {missing}"


def test_readme_names_the_sweep_extra_and_the_scene_rule():
    readme = " ".join((ROOT / "README.md").read_text().split())
    assert "pip install 'kestrix[sweep]'" in readme
    assert "`sweep` (tqdm" in readme
    assert "--allow-outside-scenes" in readme
