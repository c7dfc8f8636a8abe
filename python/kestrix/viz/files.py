"""Saving and loading a recording in the format its file name asks for."""

from __future__ import annotations

import os
from pathlib import Path

import numpy as np

from kestrix.viz._deps import require
from kestrix.viz.paths import check_output_path
from kestrix.viz.arena import NAMES_ARRAY, ArenaRecording
from kestrix.viz.recording import Recording, RecordingError

ENCODINGS = ("json", "protobuf")


def _save_mcap(recording: Recording | ArenaRecording, path: Path, encoding: str = "json") -> Path:
    if isinstance(recording, ArenaRecording):
        from kestrix.viz.arena_mcap import write_arena_json, write_arena_sdk

        return (write_arena_sdk if encoding == "protobuf" else write_arena_json)(recording, path)
    if encoding == "protobuf":
        from kestrix.viz.mcap_sdk import write_foxglove_mcap

        return write_foxglove_mcap(recording, path)
    from kestrix.viz.mcap_file import write_mcap

    return write_mcap(recording, path)


def _save_npz(recording: Recording | ArenaRecording, path: Path) -> Path:
    return recording.save_npz(path)


def _save_csv(recording: Recording | ArenaRecording, path: Path) -> Path:
    return recording.save_csv(path)


SAVERS = {".mcap": _save_mcap, ".npz": _save_npz, ".csv": _save_csv}


def check_recording_path(path: str | os.PathLike[str], encoding: str = "json") -> Path:
    """The path, once it can take a recording in that encoding; otherwise a clear error before any work."""
    path = check_output_path(path)
    if path.suffix.lower() not in SAVERS:
        raise ValueError(f"cannot record to {path}: use a name ending in {', '.join(SAVERS)}")
    if encoding not in ENCODINGS:
        raise ValueError(f"encoding must be one of {', '.join(ENCODINGS)}, got {encoding!r}")
    if path.suffix.lower() == ".mcap":
        if encoding == "protobuf":
            require("foxglove", f"Recording to {path}", "foxglove-sdk")
        else:
            require("mcap", f"Recording to {path}")
    return path


def save(recording: Recording | ArenaRecording, path: str | os.PathLike[str], *, encoding: str = "json") -> Path:
    """Writes a recording in the format its file name asks for (.mcap, .npz or .csv).

    ``encoding`` chooses how an .mcap file carries Foxglove's messages: "json" (the files kestrix
    has always written) or "protobuf" (written with foxglove-sdk, read by any viewer of Foxglove's
    schemas, every channel in metres and radians). Any file already at ``path`` is replaced only
    once the new one is completely written. An :class:`~kestrix.viz.arena.ArenaRecording` (several
    robots) is written with each robot's channels under ``/robots/<name>`` (.mcap) or as .npz.
    """
    path = check_output_path(path)
    saver = SAVERS.get(path.suffix.lower())
    if saver is None:
        raise ValueError(f"cannot write {path}: use a name ending in {', '.join(SAVERS)}")
    if path.suffix.lower() == ".mcap":
        check_recording_path(path, encoding)
        return _save_mcap(recording, path, encoding)
    return saver(recording, path)


def load(path: str | os.PathLike[str]) -> Recording | ArenaRecording:
    """Reads a recording written by :func:`save` (.mcap of either encoding, or .npz); one of several
    robots comes back as an :class:`~kestrix.viz.arena.ArenaRecording`."""
    path = Path(path)
    if path.suffix.lower() == ".npz":
        return load_npz(path)
    from kestrix.viz.mcap_file import read_mcap

    return read_mcap(path)


def load_npz(path: Path) -> Recording | ArenaRecording:
    """A .npz recording: of several robots when it holds their names, else of one."""
    arena = False
    try:
        with np.load(path, allow_pickle=False) as data:
            arena = NAMES_ARRAY in data
            if arena:
                return ArenaRecording.from_npz(path, data)
    except (RecordingError, FileNotFoundError):
        raise
    except Exception as error:  # a damaged archive fails in zipfile (CRC), numpy or json
        if arena:
            raise RecordingError(f"{path}: not a readable .npz recording ({type(error).__name__}: {error})") from error
    return Recording.load_npz(path)  # one robot; for an archive numpy cannot open, it says why as it always has
