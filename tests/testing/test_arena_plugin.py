"""The arena fixture of the pytest plugin, and the README's example of several robots."""
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
PLUGIN = "kestrix.testing.plugin"


def test_kestrix_arena_makes_arenas_from_map_files_beside_the_test_and_from_maps(pytester):
    pytester.makefile(".ftmap", small="table 100 80\nwall 50 0 50 20 2\n")
    pytester.makepyfile(test_arena="""
        import os
        from kestrix import sim

        def test_arenas(kestrix_arena, tmp_path):
            os.chdir(tmp_path)  # relative to the test's folder, not to the working directory
            arena = kestrix_arena("small.ftmap")
            assert isinstance(arena, sim.Arena) and len(arena) == 0
            assert (arena.map.table_width_cm, arena.map.table_height_cm) == (100.0, 80.0)
            other = kestrix_arena(sim.WorldMap.load(os.path.join(%r, "small.ftmap")))
            assert other is not arena and len(other.map.segments) == len(arena.map.segments)
    """ % str(pytester.path))
    pytester.runpytest("-p", PLUGIN).assert_outcomes(passed=1)


def test_kestrix_arena_refuses_a_missing_map_naming_it(pytester):
    pytester.makepyfile(test_missing="""
        def test_missing(kestrix_arena):
            kestrix_arena("no_such_table.ftmap")
    """)
    result = pytester.runpytest("-p", PLUGIN)
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(["*no_such_table.ftmap*"])


def readme_example() -> str:
    readme = (REPO / "README.md").read_text()
    section = readme[readme.index("## Several robots on one table"):]
    start = section.index("```python\n") + len("```python\n")
    return section[start:section.index("```\n", start)]


def test_the_readme_example_of_several_robots_passes(pytester):
    example = readme_example()
    assert "def test_" in example
    pytester.makepyfile(test_readme=example)
    pytester.runpytest("-p", PLUGIN).assert_outcomes(passed=1)
    # The example can fail: a program driving into the patrol's path breaks its assertions.
    pytester.makepyfile(test_readme=example.replace("left.set_speed(40)", "left.set_speed(70)"))
    pytester.runpytest("-p", PLUGIN).assert_outcomes(failed=1)
