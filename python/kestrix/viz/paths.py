"""Output paths: checked before any work, and written all at once or not at all."""

from __future__ import annotations

import contextlib
import os
import tempfile
from pathlib import Path
from typing import BinaryIO, Iterator


def check_output_path(path: str | os.PathLike[str]) -> Path:
    """The path, once its directory is known to exist and take files; otherwise a clear error naming it."""
    path = Path(path)
    folder = path.parent if str(path.parent) else Path(".")
    if not folder.exists():
        raise FileNotFoundError(f"cannot write {path}: the directory {folder} does not exist")
    if not folder.is_dir():
        raise NotADirectoryError(f"cannot write {path}: {folder} is not a directory")
    if path.is_dir():
        raise IsADirectoryError(f"cannot write {path}: it is a directory")
    if not os.access(folder, os.W_OK | os.X_OK):
        raise PermissionError(f"cannot write {path}: the directory {folder} is not writable")
    return path


@contextlib.contextmanager
def atomic_output(path: str | os.PathLike[str], text: bool = False) -> Iterator[BinaryIO]:
    """A stream whose bytes replace ``path`` only once everything is written and on disk.

    The bytes go to a hidden temporary file in the same folder, which is flushed, synced and then
    renamed over ``path``; a crash, a kill or a full disk before the rename leaves any file that
    was there untouched, and an error removes the temporary file.
    """
    path = check_output_path(path)
    folder = path.parent if str(path.parent) else Path(".")
    descriptor, temporary = tempfile.mkstemp(prefix=f".{path.name}.", suffix=".partial", dir=folder)
    try:
        with os.fdopen(descriptor, "w" if text else "wb", **({"newline": ""} if text else {})) as stream:
            yield stream  # type: ignore[misc]
            stream.flush()
            os.fsync(stream.fileno())
        os.chmod(temporary, _mode_for(path))
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(temporary)
        raise
    _sync_folder(folder)


def _mode_for(path: Path) -> int:
    """The file mode ``path`` has, or a new file's (the temporary file starts private)."""
    try:
        return path.stat().st_mode & 0o777
    except FileNotFoundError:
        pass
    try:  # the umask, read without changing it (os.umask would, for every thread)
        with open("/proc/self/status") as status:
            umask = next(int(line.split()[1], 8) for line in status if line.startswith("Umask:"))
    except (OSError, StopIteration, ValueError):
        umask = 0o022
    return 0o666 & ~umask


def _sync_folder(folder: Path) -> None:
    """Makes the rename itself durable (where the system lets a folder be opened for that)."""
    try:
        handle = os.open(folder, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(handle)
    except OSError:
        pass
    finally:
        os.close(handle)
