"""The result file of a sweep, written so that no finished row is lost.

``ResultFile(path)`` checks before the first run that the result can be written: it creates
a temporary file in the output's folder (``.<name>.<random>.partial``), where each row is
appended and flushed as its run finishes. ``commit(table)`` writes the final table (rows in
scenario order) beside the output, flushes it to disk and renames it over the output, then
removes the temporary file. A sweep that dies before that leaves its rows in the temporary
file, and the output as it was.
"""

from __future__ import annotations

import csv
import os
from collections.abc import Mapping, Sequence
from pathlib import Path
from typing import TextIO

__all__ = ["OutputError", "ResultFile", "write_table"]

Table = Sequence[Mapping[str, object]]


class OutputError(OSError):
    """A result file that cannot be written."""


def _new_file_beside(path: Path) -> tuple[Path, TextIO]:
    """A new, empty file ``.<name>.<random>.partial`` in the folder of ``path``, open for text."""
    while True:
        candidate = path.with_name(f".{path.name}.{os.urandom(4).hex()}.partial")
        try:
            descriptor = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        except FileExistsError:
            continue
        return candidate, os.fdopen(descriptor, "w", newline="", encoding="utf-8")


def _write_rows(file: TextIO, table: Table, columns: Sequence[str]) -> None:
    if table:
        writer = csv.DictWriter(file, fieldnames=list(columns), restval="")
        writer.writeheader()
        writer.writerows(table)


def write_table(path: Path, table: Table, columns: Sequence[str] | None = None) -> Path:
    """Writes ``table`` as CSV with a header row (``columns``, default: the first row's keys; an
    empty table gives an empty file) and returns ``path``. The rows go to a new file in the same
    folder, flushed to disk, which is then renamed over ``path``: a reader or a crash sees the
    old file or the whole new one, never a part."""
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary, file = _new_file_beside(path)
    try:
        with file:
            _write_rows(file, table, columns if columns is not None else list(table[0]) if table else [])
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        temporary.unlink(missing_ok=True)
        raise
    return path


def _writable(path: Path) -> tuple[Path, TextIO]:
    """The temporary file of ``path``; ``OutputError`` with a one-line reason when the result
    cannot be written there."""
    def refused(reason: str) -> OutputError:
        return OutputError(f"cannot write the result file {str(path)!r}: {reason}")

    if path.is_dir():
        raise refused("it is a folder")
    nearest = next((folder for folder in path.parents if folder.exists()), None)
    if nearest is not None and not nearest.is_dir():
        raise refused(f"{nearest} is not a folder")
    if path.exists() and not os.access(path, os.W_OK):
        raise refused("the file is not writable")
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        return _new_file_beside(path)
    except OSError as error:
        where = f" ({error.filename})" if error.filename is not None else ""
        raise refused(f"{error.strerror or error}{where}") from None


class ResultFile:
    """Rows kept on disk as the runs finish, then written as the result file; see the module."""

    def __init__(self, path: str | os.PathLike[str]) -> None:
        self.path = Path(path)
        self.partial, self._file = _writable(self.path)
        self._records: list[dict[str, object]] = []
        self._columns: list[str] = []

    def add(self, record: Mapping[str, object]) -> None:
        """Appends one finished run's row to the temporary file and flushes it."""
        self._records.append(dict(record))
        new_columns = [name for name in record if name not in self._columns]
        if new_columns:  # a new figure or parameter: the header grows, so write the file again
            self._columns += new_columns
            self._file.close()
            write_table(self.partial, self._records, self._columns)
            self._file = self.partial.open("a", newline="", encoding="utf-8")
        else:
            csv.DictWriter(self._file, fieldnames=self._columns, restval="").writerow(record)
            self._file.flush()

    def commit(self, table: Table) -> Path:
        """Writes ``table`` as the result file, removes the temporary file and returns the path."""
        write_table(self.path, table)
        self._file.close()
        self.partial.unlink(missing_ok=True)
        return self.path

    def abandon(self) -> Path | None:
        """After a failure: closes the temporary file and returns it when it holds rows, else
        removes it and returns None."""
        self._file.close()
        if self._records:
            return self.partial
        self.partial.unlink(missing_ok=True)
        return None
