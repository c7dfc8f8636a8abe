"""Saving and loading a recording in the format its file name asks for."""

from __future__ import annotations

import os
from pathlib import Path

from kestrix.viz._deps import require
from kestrix.viz.paths import check_output_path
from kestrix.viz.recording import Recording

ENCODINGS = ("json", "protobuf")


def _save_mcap(recording: Recording, path: Path, encoding: str = "json") -> Path:
    if encoding == "protobuf":
        from kestrix.viz.mcap_sdk import write_foxglove_mcap

        return write_foxglove_mcap(recording, path)
    from kestrix.viz.mcap_file import write_mcap

    return write_mcap(recording, path)


SAVERS = {".mcap": _save_mcap, ".npz": Recording.save_npz, ".csv": Recording.save_csv}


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


def save(recording: Recording, path: str | os.PathLike[str], *, encoding: str = "json") -> Path:
    """Writes a recording in the format its file name asks for (.mcap, .npz or .csv).

    ``encoding`` chooses how an .mcap file carries Foxglove's messages: "json" (the files kestrix
    has always written) or "protobuf" (written with foxglove-sdk, read by any viewer of Foxglove's
    schemas, every channel in metres and radians). Any file already at ``path`` is replaced only
    once the new one is completely written.
    """
    path = check_output_path(path)
    saver = SAVERS.get(path.suffix.lower())
    if saver is None:
        raise ValueError(f"cannot write {path}: use a name ending in {', '.join(SAVERS)}")
    if path.suffix.lower() == ".mcap":
        check_recording_path(path, encoding)
        return _save_mcap(recording, path, encoding)
    return saver(recording, path)


def load(path: str | os.PathLike[str]) -> Recording:
    """Reads a recording written by :func:`save` (.mcap of either encoding, or .npz)."""
    path = Path(path)
    if path.suffix.lower() == ".npz":
        return Recording.load_npz(path)
    from kestrix.viz.mcap_file import read_mcap

    return read_mcap(path)
