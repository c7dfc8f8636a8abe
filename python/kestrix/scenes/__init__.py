"""Table maps that ship with kestrix, as ``.ftmap`` files inside the package.

``path("line_course")`` gives the file of a scene, ``names()`` lists them; load one with
``kestrix.map.WorldMap.load(kestrix.scenes.path("line_course"))``. Lengths in a map file are
centimetres (see scenes/README.md in the source tree for the format).
"""

from __future__ import annotations

from pathlib import Path

SUFFIX = ".ftmap"
_FOLDER = Path(__file__).resolve().parent


def names() -> list[str]:
    """Names of the shipped scenes, sorted (``"corridor"``, ``"empty_table"``, ...)."""
    return sorted(entry.stem for entry in _FOLDER.glob(f"*{SUFFIX}"))


def path(name: str) -> Path:
    """The map file of the shipped scene ``name`` (with or without the ``.ftmap`` suffix).

    Raises ``ValueError`` naming the scene and the shipped ones when there is no such scene.
    """
    stem = name[: -len(SUFFIX)] if name.endswith(SUFFIX) else name
    if stem not in names():
        raise ValueError(f"no shipped scene {name!r}; shipped scenes: {', '.join(names())}")
    return _FOLDER / f"{stem}{SUFFIX}"
