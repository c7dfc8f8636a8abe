"""The recovery benchmark's diagnosis sorts a failed run by why it failed, from its trace.

Each trace is built by hand: one row per observation (t s, position error m, heading error rad,
converged flag, truth x, y, heading, estimate x, y, heading), the robot driving along x at
0.2 m/s unless it is pinned.
"""
import importlib.util
import math
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parents[2] / "benchmarks" / "localization" / "bench_recovery.py"


@pytest.fixture(scope="module")
def bench():
    module_spec = importlib.util.spec_from_file_location("bench_recovery", BENCH)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def trace(until_s, estimate_of, pinned_from_s=None, converged=True):
    """Rows every 0.1 s up to until_s; the truth stops moving at pinned_from_s; the estimate is
    estimate_of(truth)."""
    rows = []
    for i in range(int(round(until_s * 10)) + 1):
        t = i / 10
        moving_s = t if pinned_from_s is None else min(t, pinned_from_s)
        truth = (0.3 + 0.02 * moving_s, 0.4, 0.0)
        estimate = estimate_of(truth)
        position = math.hypot(estimate[0] - truth[0], estimate[1] - truth[1])
        heading = abs(math.remainder(estimate[2] - truth[2], math.tau))
        rows.append((t, position, heading, float(converged), *truth, *estimate))
    return rows


def half_turn(truth):
    return (2.4 - truth[0], 1.6 - truth[1], truth[2] + math.pi)


CASES = [
    # name, scenario, found (s after the start or the kidnapping), estimate, pinned from, converged, class
    ("made it in time", "kidnap", 4.0, lambda p: p, None, True, None),
    ("made it on the limit", "global", 15.0, lambda p: p, None, True, None),
    ("found after the limit", "kidnap", 12.5, lambda p: p, None, True, "late"),
    ("robot stood still before the limit", "global", None, half_turn, 11.0, True, "pinned"),
    ("robot stopped only at the limit", "global", None, lambda p: (p[0] + 0.5, p[1], p[2]), 14.5, False,
     "not converged"),
    ("8 cm off the right place", "kidnap", None, lambda p: (p[0] + 0.08, p[1], p[2]), None, True, "near"),
    ("the half-turn twin", "global", None, half_turn, None, True, "look-alike: half turn"),
    ("the next corner, a quarter turn right", "kidnap", None, lambda p: (p[1], 1.6 - p[0], p[2] - math.pi / 2), None,
     True, "look-alike: next corner, quarter turn right"),
    ("the x mirror", "kidnap", None, lambda p: (2.4 - p[0], p[1], math.pi - p[2]), None, True, "look-alike: mirror x"),
    ("settled elsewhere", "global", None, lambda p: (p[0] + 0.6, p[1] + 0.3, 1.0), None, True, "wrong place"),
    ("spread elsewhere", "global", None, lambda p: (p[0] + 0.6, p[1] + 0.3, 1.0), None, False, "not converged"),
]


@pytest.mark.parametrize("name, scenario, found, estimate_of, pinned_from_s, converged, expected", CASES,
                         ids=[c[0] for c in CASES])
def test_a_failed_run_is_sorted_by_why(bench, name, scenario, found, estimate_of, pinned_from_s, converged, expected):
    rows = trace(bench._end_s(scenario) + 10.0, estimate_of, pinned_from_s, converged)
    assert bench.classify(scenario, found, rows) == expected


def same_pose(a, b):
    return a[:2] == pytest.approx(b[:2]) and math.remainder(a[2] - b[2], math.tau) == pytest.approx(0.0, abs=1e-12)


def test_look_alikes_carry_the_pose_onto_the_same_view_of_the_outline(bench):
    # 28 cm from the left border and 33 cm from the bottom one, facing 61 degrees: in the next
    # corner to the left (bottom right) it is 28 cm from the bottom and 33 cm from the right.
    images = bench.look_alikes((0.28, 0.33, math.radians(61)))
    assert same_pose(images["half turn"], (2.12, 1.27, math.radians(241)))
    assert same_pose(images["next corner, quarter turn left"], (2.07, 0.28, math.radians(151)))
    assert same_pose(images["next corner, quarter turn right"], (0.33, 1.32, math.radians(-29)))


@pytest.mark.parametrize("truth, estimate, expected", [
    ((0.5, 0.5, 0.0), (0.56, 0.45, 0.1), "near"),
    ((0.5, 0.5, 0.0), (1.9, 1.1, math.pi), "look-alike: half turn"),
    ((0.5, 0.5, 0.0), (1.2, 0.5, 0.0), None),
])
def test_where_a_late_run_sat_at_the_limit(bench, truth, estimate, expected):
    assert bench.place(truth, estimate) == expected
