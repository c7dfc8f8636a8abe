"""How robust is the example line follower? Its success rate and the localization's error
against the robot's noise level, measured by a sweep.

The noise level k scales every effect of the ``typical`` imperfections (k = 1 is ``typical``,
k = 0 the exact simulator); the ``harsh`` preset is run beside them. Each level runs with
several seeds: each seed is another robot of the same build, another worn table.

``python examples/robustness/follower_robustness.py docs/guide/img/robustness.png`` runs the
sweep and draws the plot (matplotlib, extra ``viz``); the tests run a small sweep of it.
"""

from __future__ import annotations

import sys
from collections.abc import Sequence
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "line_follower"))

from kestrix import scenes, sim  # noqa: E402
from kestrix.sweep import Scenario, SweepResult, run_sweep, scenarios_from_rows  # noqa: E402
from kestrix.testing import Box, LockstepRunner, configure_mock_world, mock_localization  # noqa: E402
from line_follower import LineFollower, attach_front_distance_sensor, robot_config  # noqa: E402

CORRIDOR = scenes.path("corridor")  # 300 x 100 cm: walls along y = 30 and y = 70, tape along y = 50
END_OF_CORRIDOR = Box(270, 45, 290, 55)
RUN_SECONDS = 8.0
LEVELS = (0.0, 0.5, 1.0, 2.0, 3.0, 4.0, 6.0)


def level_columns(level: float) -> dict[str, float]:
    """The ``imperfect.*`` columns of noise level ``level``: every typical value times it
    (latencies rounded to whole ticks, fractions and chances at most 1)."""
    columns: dict[str, float] = {}
    for name, value in sim.Imperfections.typical().as_dict().items():
        scaled = value * level
        if name.endswith("_ticks"):
            scaled = round(scaled)
        elif name in ("battery_sag_per_min", "worn_tape", "dropout_probability", "spurious_probability"):
            scaled = min(scaled, 1.0)
        columns[f"imperfect.{name}"] = scaled
    return columns


def harsh_level() -> float:
    """Where ``harsh`` sits on the level axis: the geometric mean of its values over typical's."""
    typical, harsh = sim.Imperfections.typical().as_dict(), sim.Imperfections.harsh().as_dict()
    ratios = [harsh[name] / typical[name] for name in typical if typical[name] > 0]
    return float(np.exp(np.mean(np.log(ratios))))


def robustness_scenarios(levels: Sequence[float] = LEVELS, seeds: int = 8) -> list[Scenario]:
    """One row per (level, seed), then ``seeds`` rows of the harsh preset (param.level < 0)."""
    rows: list[dict[str, object]] = []
    for level in levels:
        for seed in range(seeds):
            rows.append({"name": f"level{level:g}", "seed": seed + 1, "param.level": level, **level_columns(level)})
    for seed in range(seeds):
        rows.append({"name": "harsh", "seed": seed + 1, "param.level": -1.0, "imperfect.preset": "harsh"})
    return scenarios_from_rows(rows, source="robustness")


def evaluate(scenario: Scenario) -> dict[str, float]:
    """One run of the follower along the corridor; the sweep made the platform imperfect.

    Figures: ``success`` (1 when it stopped at the end of the corridor without touching a wall),
    ``loc_error_cm`` (mean distance between the localization's estimate, odometry only, and the
    truth) and ``odometry_error_cm`` (the odometry's distance from the truth at the end).
    """
    world = configure_mock_world(CORRIDOR, robot_config(), start=(20.0, 50.0, 0.0))
    attach_front_distance_sensor()
    service = mock_localization(world)
    follower = LineFollower()
    run = LockstepRunner().run(follower, seconds=RUN_SECONDS, localization=service)
    end = run.true_pose[-1]
    success = follower.stopped and not run.wall_contact.any() and END_OF_CORRIDOR.distance_cm(end[0], end[1]) == 0.0
    assert run.odometry_pose is not None  # a LockstepRunner run records it
    odometry_gap = run.odometry_pose[-1, :2] - run.true_pose[-1, :2]
    return {"success": float(success), "loc_error_cm": float(run.position_error_cm().mean()),
            "odometry_error_cm": float(np.hypot(*odometry_gap))}


def summary(result: SweepResult) -> dict[float, tuple[float, float]]:
    """Success rate and mean localization error (cm) per level (the harsh rows at -1)."""
    by_level: dict[float, list[tuple[float, float]]] = {}
    for row in result.rows:
        if not row.ok:
            raise RuntimeError(f"run {row.scenario.name} seed {row.scenario.seed} failed: {row.error}")
        by_level.setdefault(float(row.scenario.params["level"]), []).append(
            (row.figures["success"], row.figures["loc_error_cm"]))
    return {level: (float(np.mean([s for s, _ in runs])), float(np.mean([e for _, e in runs])))
            for level, runs in sorted(by_level.items())}


def plot(figures: dict[float, tuple[float, float]], path: Path) -> None:
    """Success rate and localization error against the noise level, typical and harsh marked."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    levels = [level for level in figures if level >= 0]
    success = [100.0 * figures[level][0] for level in levels]
    error = [figures[level][1] for level in levels]
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(6.4, 6.0), sharex=True, constrained_layout=True)
    top.plot(levels, success, "o-", color="tab:blue", label="noise level k × typical")
    bottom.plot(levels, error, "o-", color="tab:orange", label="noise level k × typical")
    harsh_x = harsh_level()
    if -1.0 in figures:
        top.plot([harsh_x], [100.0 * figures[-1.0][0]], "*", markersize=14, color="tab:red", label="harsh preset")
        bottom.plot([harsh_x], [figures[-1.0][1]], "*", markersize=14, color="tab:red", label="harsh preset")
    for axes in (top, bottom):
        axes.axvline(1.0, color="grey", linestyle="--", linewidth=1)
        axes.axvline(harsh_x, color="tab:red", linestyle=":", linewidth=1)
        axes.grid(alpha=0.3)
        axes.legend(loc="best")
    top.text(1.0, 50, " typical", color="grey", va="center")
    top.text(harsh_x, 50, " harsh", color="tab:red", va="center")
    top.set_ylabel("success rate (%)")
    top.set_ylim(-5, 105)
    top.set_title("Example line follower on the corridor, 8 s runs")
    bottom.set_ylabel("localization error,\nmean over the run (cm)")
    bottom.set_xlabel("noise level k (every imperfection of the typical preset times k)")
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main(argv: Sequence[str]) -> int:
    out = Path(argv[1]) if len(argv) > 1 else Path("robustness.png")
    result = run_sweep(f"{Path(__file__).resolve()}:evaluate", robustness_scenarios(), timeout_s=300.0)
    figures = summary(result)
    for level, (rate, error) in figures.items():
        print(f"{'harsh' if level < 0 else f'k={level:g}':>8}: success {100 * rate:5.1f} %, "
              f"localization error {error:6.2f} cm")
    plot(figures, out)
    print(f"plot: {out}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main(sys.argv))
