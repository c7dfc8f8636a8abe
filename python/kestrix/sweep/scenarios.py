"""The scenario table of a sweep: one row per run, checked completely before any run starts.

A scenario file is a CSV file with a header row. Known columns:

- ``name``: label of the row (default ``row<N>``);
- ``scene``: map file of the table (``.ftmap``), relative to the scenario file's folder and
  inside it (symbolic links resolved) unless outside scenes are allowed; optional;
- ``start_x_cm``, ``start_y_cm``, ``start_theta_rad``: start pose (cm, cm, rad; default 0);
- ``seed``: integer seed of the run (default: the row number);
- ``param.<name>``: a parameter handed to the program, a number when it reads as one, else text;
- ``imperfect.preset`` and ``imperfect.<field>``: the robot's imperfections for the run (see
  ``kestrix.sweep.imperfect``), checked here and applied with the row's seed.

Any other column, a column given twice, or a value that does not read as its column's type,
is a ``ScenarioError`` naming the file, the row and the field; so is a file that is not UTF-8
text (a leading byte order mark is fine), a field longer than the csv module's limit, or a
file without rows.
"""

from __future__ import annotations

import codecs
import csv
import io
import math
import os
from collections.abc import Iterable, Mapping
from dataclasses import dataclass, field, replace
from pathlib import Path

__all__ = ["PARAM_PREFIX", "Scenario", "ScenarioError", "load_scenarios", "scenarios_from_rows", "with_seeds"]

PARAM_PREFIX = "param."
IMPERFECT_PREFIX = "imperfect."
_POSE_FIELDS = ("start_x_cm", "start_y_cm", "start_theta_rad")
FIELDS = ("name", "scene", *_POSE_FIELDS, "seed")


_UNKNOWN = f"unknown field (known: {', '.join(FIELDS)}, {PARAM_PREFIX}<name> and {IMPERFECT_PREFIX}<field>)"


def _known(name: str) -> bool:
    return name in FIELDS or any(name.startswith(prefix) and len(name) > len(prefix)
                                 for prefix in (PARAM_PREFIX, IMPERFECT_PREFIX))


class ScenarioError(ValueError):
    """A scenario row with an unknown field or a bad value."""


@dataclass(frozen=True)
class Scenario:
    """One run of a sweep. Poses in cm and rad; ``scene`` is an absolute map file path or empty."""

    name: str
    seed: int
    scene: str = ""
    start_x_cm: float = 0.0
    start_y_cm: float = 0.0
    start_theta_rad: float = 0.0
    params: Mapping[str, float | int | str] = field(default_factory=dict)
    imperfect: Mapping[str, float | int | str] = field(default_factory=dict)
    """The ``imperfect.*`` columns without their prefix; empty for an ideal robot."""

    def as_row(self) -> dict[str, object]:
        """The scenario as the leading columns of a result row."""
        row: dict[str, object] = {name: getattr(self, name) for name in FIELDS}
        row.update({PARAM_PREFIX + key: value for key, value in self.params.items()})
        row.update({IMPERFECT_PREFIX + key: value for key, value in self.imperfect.items()})
        return row


def _number(text: str) -> float:
    value = float(text)
    if not math.isfinite(value):
        raise ValueError
    return value


def _integer(text: str) -> int:
    return int(text.strip())


def _param(text: str) -> float | int | str:
    for convert in (_integer, _number):
        try:
            return convert(text)
        except ValueError:
            pass
    return text


class _RowReader:
    """Converts one raw row, naming the row and the field in every error."""

    def __init__(self, source: str, number: int, base_dir: Path | None, allow_outside_scenes: bool) -> None:
        self._where = f"{source}: row {number}"
        self._number = number
        self._base_dir = base_dir
        self._allow_outside_scenes = allow_outside_scenes

    def error(self, field_name: str, message: str) -> ScenarioError:
        return ScenarioError(f"{self._where}, field {field_name!r}: {message}")

    def convert(self, raw: Mapping[str, object]) -> Scenario:
        values: dict[str, object] = {}
        params: dict[str, float | int | str] = {}
        imperfect: dict[str, float | int | str] = {}
        for key, value in raw.items():
            text = "" if value is None else str(value).strip()
            if not _known(key):
                raise self.error(key, _UNKNOWN)
            if key.startswith(PARAM_PREFIX):
                params[key[len(PARAM_PREFIX):]] = value if isinstance(value, (int, float)) else _param(text)
            elif key.startswith(IMPERFECT_PREFIX):
                if text:
                    imperfect[key[len(IMPERFECT_PREFIX):]] = value if isinstance(value, (int, float)) else _param(text)
            elif text:
                values[key] = self._field(key, text)
        return Scenario(
            name=str(values.get("name", f"row{self._number}")),
            seed=int(values.get("seed", self._number)),  # type: ignore[call-overload]
            scene=str(values.get("scene", "")),
            start_x_cm=float(values.get("start_x_cm", 0.0)),  # type: ignore[arg-type]
            start_y_cm=float(values.get("start_y_cm", 0.0)),  # type: ignore[arg-type]
            start_theta_rad=float(values.get("start_theta_rad", 0.0)),  # type: ignore[arg-type]
            params=params,
            imperfect=self._imperfect(imperfect),
        )

    def _imperfect(self, columns: dict[str, float | int | str]) -> dict[str, float | int | str]:
        """The columns, once they are known to make a valid record."""
        if columns:
            from kestrix.sweep.imperfect import imperfections_of
            try:
                imperfections_of(columns)
            except (TypeError, ValueError) as error:
                # The message names the field at fault; the first column it names is the one.
                named = [name for name in columns if f"{name} " in str(error) or f"{name}:" in str(error)]
                raise self.error(IMPERFECT_PREFIX + (named[0] if named else "preset"), str(error)) from None
        return columns

    def _field(self, key: str, text: str) -> object:
        if key == "name":
            return text
        if key == "seed":
            try:
                seed = _integer(text)
            except ValueError:
                raise self.error(key, f"{text!r} is not an integer") from None
            if not 0 <= seed < 2**32:
                raise self.error(key, f"{seed} is outside 0 .. 2**32 - 1")
            return seed
        if key == "scene":
            return self._scene(key, text)
        try:
            return _number(text)
        except ValueError:
            raise self.error(key, f"{text!r} is not a finite number") from None

    def _scene(self, key: str, text: str) -> str:
        """The absolute path of a map file; outside the base folder only when allowed."""
        path = Path(text)
        if not path.is_absolute() and self._base_dir is not None:
            path = self._base_dir / path
        if not self._allow_outside_scenes:
            folder = (self._base_dir or Path.cwd()).resolve()
            if not path.resolve().is_relative_to(folder):
                raise self.error(key, f"{text!r} is outside the scenario folder {str(folder)!r}; a scene must be a "
                                      "map file in that folder or below it (--allow-outside-scenes, or "
                                      "allow_outside_scenes=True from Python, allows others)")
        if not path.is_file():
            raise self.error(key, f"map file {str(path)!r} does not exist")
        return str(path.resolve())


def scenarios_from_rows(rows: Iterable[Mapping[str, object]], source: str = "scenarios",
                        base_dir: str | os.PathLike[str] | None = None, *,
                        allow_outside_scenes: bool = True) -> list[Scenario]:
    """Checks and converts rows given as mappings (numbered from 1); relative scene paths are
    taken against ``base_dir`` (default: the working directory). With
    ``allow_outside_scenes=False`` every scene must resolve (symbolic links followed) inside
    that folder."""
    base = Path(base_dir) if base_dir is not None else None
    return [_RowReader(source, number, base, allow_outside_scenes).convert(row)
            for number, row in enumerate(rows, start=1)]


def _text(path: Path) -> str:
    """The file's text: UTF-8, with or without a leading byte order mark."""
    data = path.read_bytes()
    if data.startswith(codecs.BOM_UTF8):
        data = data[len(codecs.BOM_UTF8):]
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        line = data.count(b"\n", 0, error.start) + 1
        column = error.start - data.rfind(b"\n", 0, error.start)
        raise ScenarioError(f"{path}: line {line}, column {column}: byte 0x{data[error.start]:02x} is not UTF-8 text; "
                            "save the file as UTF-8") from None


def _header(path: Path, names: list[str]) -> None:
    seen: dict[str, int] = {}
    for column, name in enumerate(names, start=1):
        if name in seen:
            raise ScenarioError(f"{path}: header row, field {name!r}: given twice (columns {seen[name]} and {column})")
        seen[name] = column
        if not _known(name):
            raise ScenarioError(f"{path}: header row, field {name!r}: {_UNKNOWN}")


def _records(path: Path, text: str) -> list[dict[str, str | None]]:
    """The rows of the CSV text as mappings of the header's names (blank lines skipped)."""
    lines = csv.reader(io.StringIO(text, newline=""))
    header: list[str] | None = None
    records: list[dict[str, str | None]] = []
    try:
        header = next(lines, None)
        if not header:
            raise ScenarioError(f"{path}: no header row")
        _header(path, header)
        for values in lines:
            if not values:
                continue
            if len(values) > len(header):
                raise ScenarioError(f"{path}: row {len(records) + 1}: more values than header fields")
            record: dict[str, str | None] = dict.fromkeys(header)
            record.update(zip(header, values))
            records.append(record)
    except csv.Error as error:
        where = "header row" if header is None else f"row {len(records) + 1} (line {lines.line_num})"
        if "field larger than field limit" in str(error):
            error = csv.Error(f"a field is longer than the csv module's limit of {csv.field_size_limit()} characters")
        raise ScenarioError(f"{path}: {where}: {error}") from None
    if not records:
        raise ScenarioError(f"{path}: no scenario rows after the header row: nothing to run")
    return records


def load_scenarios(path: str | os.PathLike[str], *, allow_outside_scenes: bool = True) -> list[Scenario]:
    """Reads and checks a scenario CSV file; raises ``ScenarioError`` on the first bad field.

    Scene paths are taken relative to the file's folder. With ``allow_outside_scenes=False``
    (what the command line does unless given ``--allow-outside-scenes``) a scene must resolve,
    symbolic links followed, inside that folder: an absolute path elsewhere, ``..`` out of it or
    a link leading out is refused, so a scenario file from elsewhere reads no other file.
    """
    path = Path(path)
    records = _records(path, _text(path))
    return scenarios_from_rows(records, source=str(path), base_dir=path.parent,
                               allow_outside_scenes=allow_outside_scenes)


def with_seeds(scenarios: Iterable[Scenario], repeat: int) -> list[Scenario]:
    """Each scenario ``repeat`` times, with seeds seed, seed + 1, ...: one noise draw each."""
    if repeat < 1:
        raise ValueError(f"repeat must be at least 1, got {repeat}")
    return [replace(s, seed=(s.seed + k) % 2**32) for s in scenarios for k in range(repeat)]
