"""Imperfection columns of a scenario table: the robot's noise and faults as sweep parameters.

``imperfect.preset`` names a preset of ``kestrix.sim.Imperfections`` (``ideal``, ``typical`` or
``harsh``; default ``ideal``) and ``imperfect.<field>`` sets one field of it (for example
``imperfect.line_noise_std``, in the field's own unit). Before a row's program runs, the
process-wide mock platform gets that record seeded with the row's seed, so every world the
program configures on it is imperfect in the same reproducible way; a row without such columns
leaves the platform ideal.
"""

from __future__ import annotations

from collections.abc import Mapping

__all__ = ["IMPERFECT_PREFIX", "PRESETS", "imperfections_of"]

IMPERFECT_PREFIX = "imperfect."
PRESETS = ("ideal", "typical", "harsh")


def imperfections_of(columns: Mapping[str, float | int | str]) -> object:
    """The ``kestrix.sim.Imperfections`` the columns describe (names without the prefix).

    ``ValueError`` naming the column for an unknown preset, an unknown field or a bad value.
    """
    from kestrix import sim  # only sweeps that vary imperfections load the simulator here

    preset = str(columns.get("preset", "ideal") or "ideal")
    if preset not in PRESETS:
        raise ValueError(f"{IMPERFECT_PREFIX}preset: {preset!r} is not one of {', '.join(PRESETS)}")
    record = getattr(sim.Imperfections, preset)()
    changes = {name: value for name, value in columns.items() if name != "preset"}
    known = record.as_dict()
    for name, value in changes.items():
        if name not in known:
            raise ValueError(f"{IMPERFECT_PREFIX}{name}: unknown imperfection (known: {', '.join(known)})")
        if isinstance(value, str):
            raise ValueError(f"{IMPERFECT_PREFIX}{name}: {value!r} is not a number")
    return record.replace(**changes) if changes else record
