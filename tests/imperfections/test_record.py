"""The imperfection record: construction, validation, presets and value behaviour."""
import copy
import math
import pickle
import re

import pytest

from kestrix import sim

FIELDS = list(sim.Imperfections().as_dict())


def test_default_is_ideal_and_presets_differ() -> None:
    assert sim.Imperfections() == sim.Imperfections.ideal()
    assert sim.Imperfections().is_ideal
    typical, harsh = sim.Imperfections.typical(), sim.Imperfections.harsh()
    assert not typical.is_ideal and not harsh.is_ideal
    # Every effect is on in both presets, and harsh is worse than typical in every one of them.
    for name in FIELDS:
        if name != "line_ambient":
            assert 0 < typical.as_dict()[name] < harsh.as_dict()[name], name


@pytest.mark.parametrize(("field", "value", "shown"), [
    ("motor_gain_std", -0.1, "-0.1"),
    ("slip_std", math.nan, "nan"),
    ("imu_noise_rad", math.inf, "inf"),
    ("line_ambient", -math.inf, "-inf"),
    ("worn_tape", 1.5, "1.5"),
    ("dropout_probability", -0.01, "-0.01"),
    ("spurious_probability", 1.01, "1.01"),
    ("battery_sag_per_min", 2.0, "2"),
    ("dead_band_percent", 150.0, "150"),
    ("latency_ticks", 5000, "5000"),
    ("distance_latency_ticks", 1001, "1001"),
])
def test_bad_values_are_refused_naming_field_and_value(field: str, value: float, shown: str) -> None:
    with pytest.raises(ValueError, match=rf"{field} must be .*, got {shown}$"):
        sim.Imperfections(**{field: value})
    with pytest.raises(ValueError, match=rf"{field} must be .*, got {shown}$"):
        sim.Imperfections.typical().replace(**{field: value})


def test_a_bad_record_changes_nothing_where_it_is_applied(platform) -> None:
    world = sim.SimWorld()
    world.set_imperfections(sim.Imperfections.typical(), 5)
    platform.set_imperfections(sim.Imperfections.typical(), 6)
    # The record type refuses first; set_imperfections checks again for records made in C++.
    with pytest.raises(ValueError, match="worn_tape"):
        world.set_imperfections(sim.Imperfections.typical().replace(worn_tape=7.0), 9)
    assert world.imperfections == sim.Imperfections.typical() and world.imperfection_seed == 5
    assert platform.imperfections() == sim.Imperfections.typical() and platform.imperfection_seed() == 6


def test_fields_are_read_only_and_replace_makes_a_checked_copy() -> None:
    typical = sim.Imperfections.typical()
    with pytest.raises(AttributeError):
        typical.slip_std = 0.5  # type: ignore[misc]
    changed = typical.replace(slip_std=0.5, latency_ticks=4)
    assert (changed.slip_std, changed.latency_ticks) == (0.5, 4)
    assert typical.slip_std == pytest.approx(0.01)
    with pytest.raises(TypeError, match="no field named 'slipstd'"):
        typical.replace(slipstd=0.5)


def test_value_semantics_repr_pickle_copy() -> None:
    harsh = sim.Imperfections.harsh()
    assert eval(repr(harsh), {"Imperfections": sim.Imperfections}) == harsh
    assert "slip_std=0.04" in repr(harsh)
    assert pickle.loads(pickle.dumps(harsh)) == harsh
    assert copy.deepcopy(harsh) == harsh
    assert list(harsh.as_dict()) == FIELDS and harsh.as_dict()["latency_ticks"] == 3
    assert sim.Imperfections(**harsh.as_dict()) == harsh


def test_the_guides_preset_table_shows_every_field_with_the_presets_values() -> None:
    from pathlib import Path

    page = Path(__file__).resolve().parents[2] / "docs" / "guide" / "imperfections.md"
    rows = {}
    for line in page.read_text().splitlines():
        cells = [cell.strip() for cell in re.split(r"(?<!\\)\|", line.strip().strip("|"))]  # "\|" is a pipe in a cell
        if len(cells) == 5 and cells[0].startswith("`") and cells[0].strip("`") in FIELDS:
            rows[cells[0].strip("`")] = (float(cells[2]), float(cells[3]))
    assert list(rows) == FIELDS
    typical, harsh = sim.Imperfections.typical().as_dict(), sim.Imperfections.harsh().as_dict()
    for name, (typical_value, harsh_value) in rows.items():
        assert (typical_value, harsh_value) == (pytest.approx(typical[name]), pytest.approx(harsh[name])), name
