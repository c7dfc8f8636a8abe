"""The pytest plugin, exercised through inner pytest sessions (pytester)."""
import os
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

from kestrix.sim import mock

REPO = Path(__file__).resolve().parents[2]
PLUGIN = "kestrix.testing.plugin"

SQUARE_MAP = "table 100 100\nline 10 50 90 50 2\n"


@pytest.fixture
def inner(pytester):
    """pytester with the plugin loaded as the repository does (-p), the platform clean after."""
    mock.detach()
    yield pytester
    mock.detach()


def test_platform_is_detached_after_a_failing_test(inner):
    inner.makepyfile(test_inner="""
        from kestrix import sim
        from kestrix.sim import mock

        def test_fails_with_the_world_attached(kestrix_world):
            kestrix_world(sim.WorldMap(100, 100, []), start=(50, 50, 0))
            assert mock.has_sim()
            mock.set_motor_command(3, 40)
            raise AssertionError("deliberate failure")

        def test_next_test_finds_no_world_and_stopped_motors():
            assert not mock.has_sim()
            assert tuple(mock.motor_commands()) == (0, 0, 0, 0)

        def test_errors_in_setup_of_a_later_fixture_still_detach(kestrix_world, missing_fixture):
            pass

        def test_last():
            assert not mock.has_sim()
    """)
    result = inner.runpytest("-p", PLUGIN)
    result.assert_outcomes(passed=2, failed=1, errors=1)
    result.stdout.fnmatch_lines(["*deliberate failure*"])
    assert not mock.has_sim()


def test_world_from_a_map_file_beside_the_test_and_runner(inner):
    inner.path.joinpath("maps").mkdir()
    inner.path.joinpath("maps", "square.ftmap").write_text(SQUARE_MAP)
    inner.makepyfile(test_inner="""
        import os
        from pathlib import Path
        from kestrix import hal
        from kestrix.sim import mock
        from kestrix.testing import Box, LockstepRunner, assert_reached

        def test_drives(kestrix_world, kestrix_runner, kestrix_workdir):
            world = kestrix_world("maps/square.ftmap", start=(20, 50, 0))
            assert Path.cwd() == kestrix_workdir != Path(__file__).parent
            assert world.table.table_width_cm == 100 and len(world.table.segments) == 1
            assert isinstance(kestrix_runner, LockstepRunner) and kestrix_runner.dt_s == 0.01
            left, right = hal.Motor(0), hal.Motor(1)
            def program():
                left.set_speed(60)
                right.set_speed(60)
            run = kestrix_runner.run(program, seconds=2.0)
            assert_reached(run, Box(40, 40, 60, 60), within_s=2.0)

        def test_missing_map_names_it(kestrix_world):
            kestrix_world("maps/nope.ftmap")
    """)
    result = inner.runpytest("-p", PLUGIN)
    result.assert_outcomes(passed=1, failed=1)
    result.stdout.fnmatch_lines(["*FtmapParseError*maps/nope.ftmap: cannot open map file*"])


def test_assertion_failures_read_well_in_the_report(inner):
    inner.makepyfile(test_inner="""
        from kestrix import hal, sim
        from kestrix.testing import assert_no_wall_contact

        def test_crashes_into_the_border(kestrix_world, kestrix_runner):
            kestrix_world(sim.WorldMap(60, 60, []), start=(30, 30, 0))
            motors = hal.Motor(0), hal.Motor(1)
            run = kestrix_runner.run(lambda: [m.set_speed(100) for m in motors], seconds=1.0)
            assert_no_wall_contact(run)
    """)
    result = inner.runpytest("-p", PLUGIN)
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines([
        "E *AssertionError: robot touched a wall in 68 of 100 steps (1 separate contact); first at 0.33 s at "
        "(51.00 cm, 30.00 cm, 0.000 rad), last at 1.00 s",
    ])
    # The helper hides its own frame: the report points at the test's line.
    assert "assert_no_wall_contact(run)" in result.stdout.str()
    assert "__tracebackhide__" not in result.stdout.str()


def test_store_and_log_land_in_the_temporary_workdir(inner):
    # A subprocess: the library's log directory is fixed by the first log record of a process.
    inner.makepyfile(test_inner="""
        from pathlib import Path
        from kestrix import tunekeep

        def test_calibrates(kestrix_workdir):
            tunekeep.store_readings(tunekeep.IR_SENSOR, 700.0, 200.0, "set")
            assert list(tunekeep.get_readings(tunekeep.IR_SENSOR, "set")) == [700.0, 200.0]
            assert (kestrix_workdir / "kestix.calibration.yml").is_file()
            assert (kestrix_workdir / ".kestrix" / "logs").is_dir()
    """)
    result = inner.runpytest_subprocess("-p", PLUGIN)
    result.assert_outcomes(passed=1)
    assert not (inner.path / "kestix.calibration.yml").exists()
    assert not (inner.path / ".kestrix").exists()


def test_explicit_loading_beside_the_registered_plugin_is_harmless(inner):
    inner.makeconftest(f"pytest_plugins = [{PLUGIN!r}]")
    inner.makepyfile(test_inner=f"""
        import sys

        def test_registered_once(request, kestrix_workdir):
            manager = request.config.pluginmanager
            module = sys.modules[{PLUGIN!r}]
            assert [name for name, plugin in manager.list_name_plugin() if plugin is module] == [{PLUGIN!r}]
    """)
    inner.runpytest("-p", PLUGIN).assert_outcomes(passed=1)


def test_installed_entry_point_loads_it_once(inner, tmp_path, monkeypatch):
    """Stands in for an installed kestrix: a distribution that declares pyproject's pytest11 entry point."""
    entry_points = tomllib.loads((REPO / "pyproject.toml").read_text())["project"]["entry-points"]["pytest11"]
    assert entry_points == {PLUGIN: PLUGIN}
    dist_info = tmp_path / "site" / "kestrix-0.0.dist-info"
    dist_info.mkdir(parents=True)
    dist_info.joinpath("METADATA").write_text("Metadata-Version: 2.1\nName: kestrix\nVersion: 0.0\n")
    dist_info.joinpath("entry_points.txt").write_text(
        "[pytest11]\n" + "".join(f"{name} = {target}\n" for name, target in entry_points.items()))
    inner.makepyfile(test_inner=f"""
        import sys

        def test_fixtures_without_asking(request, kestrix_workdir):
            plugins = [name for name, plugin in request.config.pluginmanager.list_name_plugin()
                       if plugin is sys.modules[{PLUGIN!r}]]
            assert plugins == [{PLUGIN!r}]
    """)
    paths = [str(tmp_path / "site"), *filter(None, os.environ.get("PYTHONPATH", "").split(os.pathsep))]
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(paths))
    monkeypatch.delenv("PYTEST_DISABLE_PLUGIN_AUTOLOAD", raising=False)
    inner.runpytest_subprocess().assert_outcomes(passed=1)
    inner.makeconftest(f"pytest_plugins = [{PLUGIN!r}]")
    inner.runpytest_subprocess("-p", PLUGIN).assert_outcomes(passed=1)


def test_loading_the_plugin_loads_neither_numpy_nor_the_native_modules():
    """An installed plugin is imported by every pytest session, used or not."""
    probe = ("import sys, kestrix.testing.plugin, kestrix.testing; "
             "print(sorted(m for m in sys.modules if m == 'numpy' or m.startswith(('kestrix.sim', 'kestrix.loc'))))")
    result = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[]"


def test_the_readme_example_passes(inner):
    readme = (REPO / "README.md").read_text()
    section = readme[readme.index("## Robot programs under test"):]
    example = section[section.index("```python\n") + len("```python\n"):section.index("```\n", section.index("```python"))]
    assert "def test_" in example
    inner.makepyfile(test_readme=example)
    inner.runpytest("-p", PLUGIN).assert_outcomes(passed=1)
    assert not mock.has_sim()
