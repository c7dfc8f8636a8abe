"""The robustness sweep of the example line follower, small: three noise levels and harsh, two seeds each,
through kestrix.sweep's own process pool."""
import sys
from pathlib import Path

import pytest

from kestrix import sim
from kestrix.sweep import SweepResult, run_sweep

# The sweep program sits beside its tests; the repository runs pytest with --import-mode=importlib,
# which keeps test folders off sys.path.
sys.path.insert(0, str(Path(__file__).resolve().parent))
from follower_robustness import harsh_level, level_columns, plot, robustness_scenarios, summary  # noqa: E402

Figures = tuple[SweepResult, dict[float, tuple[float, float]]]

PROGRAM = f"{Path(__file__).resolve().with_name('follower_robustness.py')}:evaluate"


@pytest.fixture(scope="module")
def figures() -> Figures:
    scenarios = robustness_scenarios(levels=(0.0, 1.0, 6.0), seeds=2)
    result = run_sweep(PROGRAM, scenarios, workers=2, timeout_s=120.0, progress=False)
    assert not result.failed, [row.error for row in result.failed]
    return result, summary(result)


def test_the_exact_robot_always_succeeds_and_more_noise_hurts(figures: Figures) -> None:
    result, by_level = figures
    exact_rows = [row for row in result.rows if row.scenario.params["level"] == 0.0]
    assert all(row.figures["success"] == 1.0 and row.figures["odometry_error_cm"] == 0.0 for row in exact_rows)
    assert by_level[0.0][0] == 1.0
    assert by_level[6.0][0] < by_level[0.0][0]
    # Without fixes the localization follows the odometry, which drifts more the noisier the robot.
    assert by_level[0.0][1] < by_level[1.0][1] < by_level[6.0][1]


def test_levels_scale_the_typical_preset_and_harsh_sits_beyond_it() -> None:
    typical = sim.Imperfections.typical()
    fields = {name[len("imperfect."):]: value for name, value in level_columns(1.0).items()}
    assert sim.Imperfections.ideal().replace(**fields) == typical
    assert all(value == 0 for value in level_columns(0.0).values())
    assert 2.0 < harsh_level() < 6.0


def test_the_plot_is_drawn(figures: Figures, tmp_path: Path) -> None:
    pytest.importorskip("matplotlib")
    out = tmp_path / "robustness.png"
    plot(figures[1], out)
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
