"""Optional packages stay optional: the core never imports them, and a missing one is named."""

from __future__ import annotations

import subprocess
import sys
import textwrap

CORE = ("kestrix, kestrix.sim, kestrix.localization, kestrix.wheelsync, kestrix.tunekeep, kestrix.hal, kestrix.map, "
        "kestrix.testing, kestrix.demo")


def run_python(code: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)


def test_core_and_recording_import_no_drawing_packages():
    done = run_python(f"""
        import sys
        import {CORE}, kestrix.viz
        heavy = sorted(name for name in ("matplotlib", "PIL", "mcap", "imageio_ffmpeg") if name in sys.modules)
        print(heavy)
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[]"


def test_missing_matplotlib_is_named_with_the_extra_before_work(tmp_path):
    done = run_python(f"""
        import sys
        sys.modules["matplotlib"] = None  # as if it were not installed
        from kestrix import viz
        try:
            viz.plot_run(None, png={str(tmp_path / 'out.png')!r})
        except viz.MissingExtraError as error:
            print(error)
    """)
    assert done.returncode == 0, done.stderr
    assert "matplotlib" in done.stdout and "pip install 'kestrix[viz]'" in done.stdout
    assert not (tmp_path / "out.png").exists()


def test_missing_pillow_stops_an_animation_before_it_starts(tmp_path):
    done = run_python(f"""
        import sys
        sys.modules["PIL"] = None
        from kestrix import viz
        try:
            viz.render_gif(None, {str(tmp_path / 'out.gif')!r})
        except viz.MissingExtraError as error:
            print(error)
    """)
    assert done.returncode == 0, done.stderr
    assert "'pillow'" in done.stdout and "kestrix[viz]" in done.stdout


def test_missing_mcap_stops_a_recording_before_the_run(tmp_path):
    done = run_python(f"""
        import sys
        sys.modules["mcap"] = None
        from kestrix import sim, viz
        try:
            viz.Recorder(sim.WorldMap(100.0, 100.0, []), path={str(tmp_path / 'run.mcap')!r})
        except viz.MissingExtraError as error:
            print(error)
    """)
    assert done.returncode == 0, done.stderr
    assert "'mcap'" in done.stdout and str(tmp_path / "run.mcap") in done.stdout and "kestrix[viz]" in done.stdout
