"""A GIF is written frame by frame: a run ten times longer needs no more memory to render."""

from __future__ import annotations

import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
from PIL import Image

from kestrix.viz import save
from kestrix.viz.animate import write_gif

RENDER = """
import resource, sys
from kestrix.viz import load, render_gif

recording = load(sys.argv[1])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
render_gif(recording, sys.argv[2], fps=10.0, width_px=480)
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
"""


def growth_kib(recording, tmp_path: Path) -> int:
    """KiB that the peak memory of a fresh process grows by while it renders ``recording``."""
    source = save(recording, tmp_path / f"run{recording.steps}.npz")
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(RENDER), str(source), str(source.with_suffix(".gif"))],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return int(done.stdout.strip())


def test_peak_memory_does_not_grow_with_the_number_of_frames(tmp_path, circling):
    short, long = growth_kib(circling(4.0), tmp_path), growth_kib(circling(40.0), tmp_path)  # 40 and 400 frames
    # Kept in memory, the 360 frames more (480 x 368 px each) would add some 60 MiB.
    assert long - short < 16 * 1024, (short, long)
    with Image.open(tmp_path / "run4000.gif") as gif:
        assert gif.n_frames == 400


def palette_frames(count: int, size=(64, 48)):
    """Palette images with one moving square, all on one palette."""
    base = Image.new("RGB", size, (255, 255, 255)).quantize(colors=4)
    for k in range(count):
        frame = base.copy()
        if k % 5 != 4:  # every fifth frame repeats the one before: it lengthens that frame instead
            frame.paste(1, (k % 50, 10, k % 50 + 8, 18))
        else:
            frame.paste(1, ((k - 1) % 50, 10, (k - 1) % 50 + 8, 18))
        yield frame


def test_frames_read_back_as_written_with_repeats_merged(tmp_path):
    path = tmp_path / "squares.gif"
    frames = list(palette_frames(20))
    with open(path, "wb") as stream:
        write_gif(stream, iter(frames), 100)
    with Image.open(path) as gif:
        assert gif.n_frames == 16 and gif.info["loop"] == 0
        durations = []
        for index in range(gif.n_frames):
            gif.seek(index)
            durations.append(gif.info["duration"])
            expected = frames[index + index // 4].convert("RGB")
            assert np.array_equal(np.asarray(gif.convert("RGB")), np.asarray(expected)), index
    assert durations == [100, 100, 100, 200] * 4
