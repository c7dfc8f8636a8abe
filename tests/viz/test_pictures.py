"""PNG, GIF and MP4 of a recorded run, headless (Agg), and the live view without a display."""

from __future__ import annotations

import warnings

import numpy as np
import pytest
from PIL import Image

from kestrix import sim
from kestrix.viz import LiveView, plot_run, render_gif, render_mp4
from kestrix.viz.animate import frame_times


def test_png_is_written_with_the_run_drawn(recorded, tmp_path):
    path = tmp_path / "run.png"
    plot_run(recorded, png=path, times_s=[1.0, 2.5])
    with Image.open(path) as image:
        assert image.format == "PNG"
        assert image.size[0] == 880 and 450 < image.size[1] < 650  # 8 in at 110 dpi, height after the table
        pixels = np.asarray(image.convert("RGB")).reshape(-1, 3)
    green = (pixels[:, 1] > 130) & (pixels[:, 0] < 90) & (pixels[:, 2] < 90)
    assert green.sum() > 200  # the true path is on the picture


def test_plot_draws_into_given_axes(recorded):
    from matplotlib.figure import Figure

    axes = Figure().add_subplot()
    assert plot_run(recorded, axes) is axes
    labels = {text.get_text() for text in axes.get_legend().get_texts()}
    assert {"true path", "estimate", "particles", "sensor ray", "line sensor (black: on tape)"} <= labels
    assert any(label.startswith("robot at t = ") for label in labels)
    assert axes.get_xlabel() == "x (cm)" and axes.get_aspect() == 1.0


# The run's steps are at 0.02 ... 3.0 s; frames fall on the multiples of speedup / fps in there.
@pytest.mark.parametrize("fps, speedup, frames", [(10.0, 1.0, 30), (5.0, 2.0, 7), (4.0, 0.5, 24)])
def test_gif_has_one_frame_per_period(recorded, tmp_path, fps, speedup, frames):
    assert frame_times(recorded, fps, speedup)[[0, -1]].tolist() == pytest.approx([speedup / fps, frames * speedup / fps])
    path = render_gif(recorded, tmp_path / "run.gif", fps=fps, speedup=speedup, width_px=320)
    with Image.open(path) as gif:
        assert gif.n_frames == frames
        assert gif.size[0] == 320 and gif.size[1] % 16 == 0
        assert gif.info["duration"] == round(1000 / fps)


def test_frames_show_the_robot_moving(recorded, tmp_path):
    path = render_gif(recorded, tmp_path / "run.gif", fps=2.0, width_px=320)
    with Image.open(path) as gif:
        gif.seek(0)
        first = np.asarray(gif.convert("RGB"), dtype=int)
        gif.seek(gif.n_frames - 1)
        last = np.asarray(gif.convert("RGB"), dtype=int)
    assert (np.abs(first - last).sum(axis=2) > 0).sum() > 300


def test_mp4_is_written(recorded, tmp_path):
    imageio_ffmpeg = pytest.importorskip("imageio_ffmpeg")
    path = render_mp4(recorded, tmp_path / "run.mp4", fps=10.0, width_px=320)
    frames, _ = imageio_ffmpeg.count_frames_and_secs(str(path))
    assert frames == len(frame_times(recorded, 10.0, 1.0))


@pytest.mark.parametrize("fps, speedup", [(0.0, 1.0), (10.0, -1.0)])
def test_bad_frame_rate_or_speedup_is_refused(recorded, tmp_path, fps, speedup):
    with pytest.raises(ValueError, match="must be positive"):
        render_gif(recorded, tmp_path / "run.gif", fps=fps, speedup=speedup)
    assert not (tmp_path / "run.gif").exists()


def step_with(view, steps=20):
    for step in range(1, steps + 1):
        sim.mock.set_motor_command(0, 50)
        sim.mock.tick(0.02)
        view(step, step * 0.02)


def test_live_view_without_display_warns_once_and_the_run_goes_on(platform, run):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        view = LiveView(run.table(), sim.RobotConfig())
        step_with(view)
    messages = [str(w.message) for w in caught if "LiveView" in str(w.message)]
    assert len(messages) == 1 and "no display" in messages[0]
    assert not view.enabled and view.truth == []


def test_live_view_draws_the_latest_state(platform, run, service):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # Agg has no window: the no-display warning, then show() refusing
        view = LiveView(run.table(), sim.RobotConfig(), service, fps=1000.0)
        view.enabled = True  # draw on the Agg canvas as a window would
        service.observe(run.observation_at(0.0))
        step_with(view)
    truth_line = view._artists["truth"]
    assert len(truth_line.get_xdata()) == 20 and truth_line.get_xdata()[-1] == sim.mock.pose().x
    assert len(view._artists["particles"].get_offsets()) == 128
    assert view._artists["clock"].get_text() == "t = 0.40 s"
    view.close()
