"""One run looks the same in the PNG and the GIF: title, legend entries, the estimate's dashes."""

from __future__ import annotations

import numpy as np
import pytest
from matplotlib.figure import Figure

from kestrix.viz import plot_run
from kestrix.viz.animate import DASH_PX, GAP_PX, _legend_handles, dashes
from kestrix.viz.plot import run_title


def legend_labels(axes):
    return {text.get_text() for text in axes.get_legend().get_texts()}


def test_the_picture_legend_names_everything_drawn(recorded):
    axes = plot_run(recorded, Figure().add_subplot(), times_s=[1.0, 2.5])
    labels = legend_labels(axes)
    assert {"table edge", "wall", "painted line (tape)", "start", "heading (centre to front)", "true path",
            "estimate", "particles", "sensor ray", "line sensor (black: on tape)", "robot at t = 1, 2.5 s"} <= labels
    beside_footprints = sorted(text.get_text() for text in axes.texts)
    assert beside_footprints == ["1 s", "2.5 s"]  # each footprint carries its own time
    assert axes.get_title() == run_title(recorded) == "kestrix run: 3.0 s simulated"


def test_the_animation_has_the_same_entries(recorded):
    png = legend_labels(plot_run(recorded, Figure().add_subplot()))
    gif = {handle.get_label() for handle in _legend_handles(recorded)}
    only_png = {label for label in png - gif if not label.startswith("robot at t")} - {"estimate"}
    only_gif = gif - png - {"robot (now)", "estimate (circle: now)"}
    assert only_png == set() and only_gif == set()


def test_a_map_without_walls_or_tape_does_not_list_them(circling):
    recording = circling(1.0)
    recording.map_segments = np.zeros((0, 6))
    labels = legend_labels(plot_run(recording, Figure().add_subplot()))
    assert "wall" not in labels and "painted line (tape)" not in labels and "table edge" in labels


def test_dashes_alternate_along_the_line_and_skip_unknown_points():
    points = np.column_stack([np.linspace(0.0, 100.0, 201), np.zeros(201)])  # 100 px to the right, 0.5 px steps
    finite = np.ones(201, bool)
    drawn = dashes(points, finite)
    starts = [dash[0][0] for _, dash in drawn]
    ends = [dash[-1][0] for _, dash in drawn]
    assert starts[:3] == pytest.approx([0.0, DASH_PX + GAP_PX, 2 * (DASH_PX + GAP_PX)])
    assert np.allclose(np.array(ends[:-1]) - np.array(starts[:-1]), DASH_PX)
    assert [completed for completed, _ in drawn] == sorted(completed for completed, _ in drawn)
    finite[40:80] = False  # x = 20 .. 39.5 px unknown
    assert all(not 19.5 < x < 40.0 for _, dash in dashes(points, finite) for x, _ in dash)


def test_one_long_step_is_dashed_too():
    drawn = dashes(np.array([[0.0, 0.0], [0.0, 110.0]]), np.ones(2, bool))
    assert len(drawn) == 10 and all(completed == 1 for completed, _ in drawn)
