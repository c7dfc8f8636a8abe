"""Every record's repr reads back to the very same values: the shortest text for each float,
float32 fields included, and a form the constructor takes for every field it shows."""

import math
import struct

import pytest

from kestrix import foundation, localization

from .test_value_records import NAMESPACE, RECORDS

# The one float32 magnitude (of all 2**31, checked one by one) whose shortest text, 7.038531e-26,
# reads back as its neighbour when Python reads it as a double and then narrows it.
NARROWS_ELSEWHERE = struct.unpack("<f", bytes.fromhex("fd43ae15"))[0]
# Values whose text a fixed number of digits gets wrong, and the edges of float32.
TRICKY = [0.1, 1 / 3, -0.0, 1e-45, 3.4028234663852886e38, math.pi, -2.5e-8, 16777217.0, 2.0**40, 123456.789,
          NARROWS_ELSEWHERE, -NARROWS_ELSEWHERE, math.nan, math.inf, -math.inf]
# How a repr spells the values that are not numbers to Python.
READ_BACK = dict(NAMESPACE, nan=math.nan, inf=math.inf)


def _bits(value):
    return struct.pack("<d", value)


def _float_slots(record):
    """(attribute, index) of every float the record holds in a settable attribute, directly
    (index None) or as an element of a tuple or list of floats."""
    slots = []
    for name in dir(type(record)):
        member = getattr(type(record), name)
        if name.startswith("_") or name.upper() == name or callable(member) or getattr(member, "fset", True) is None:
            continue
        value = getattr(record, name)
        if isinstance(value, float):
            slots.append((name, None))
        elif isinstance(value, (tuple, list)) and value and all(isinstance(v, float) for v in value):
            slots += [(name, i) for i in range(len(value))]
    return slots


def _read(record, slot):
    name, index = slot
    value = getattr(record, name)
    return value if index is None else value[index]


def _write(record, slot, value):
    name, index = slot
    if index is None:
        setattr(record, name, value)
    else:
        values = list(getattr(record, name))
        values[index] = value
        setattr(record, name, type(getattr(record, name))(values))


# Every record that holds floats; Pose2D's repr keeps its six decimals, which existing callers pin.
FLOAT_RECORDS = sorted(name for name in set(RECORDS) - {"Pose2D"} if _float_slots(RECORDS[name]()))


@pytest.mark.parametrize("name", FLOAT_RECORDS)
@pytest.mark.parametrize("value", TRICKY, ids=repr)
def test_every_float_of_every_record_reads_back_bit_for_bit(name, value):
    record = RECORDS[name]()
    checked = []
    for slot in _float_slots(record):
        try:
            _write(record, slot, value)
        except (ValueError, TypeError):
            continue  # a value this field refuses
        text = repr(record)
        back = eval(text, READ_BACK)  # noqa: S307 - the repr is ours, built from the value
        stored, read = _read(record, slot), _read(back, slot)
        assert _bits(read) == _bits(stored) or (math.isnan(read) and math.isnan(stored)), (slot, text)
        checked.append(slot)
    assert checked or not math.isfinite(value), "no field took the value"


@pytest.mark.parametrize(
    "pose, text",
    [
        (foundation.Pose(), "Pose(x=0, y=0, z=0, heading=0)"),
        (foundation.Pose(0.1, 1 / 3, 2.5, math.pi), "Pose(x=0.1, y=0.33333334, z=2.5, heading=3.1415927)"),
        (foundation.Pose(-0.0, 1e-45, 3.4028234663852886e38, -2.5e-8),
         "Pose(x=-0.0, y=1e-45, z=3.4028235e+38, heading=-2.5e-08)"),
        (foundation.Pose(16777217.0, 2.0**40, 123456.789, 100), "Pose(x=16777216, y=1099511627776, z=123456.79, heading=100)"),
        (foundation.Pose(math.nan, math.inf, -math.inf, 0), "Pose(x=nan, y=inf, z=-inf, heading=0)"),
        (foundation.Pose(NARROWS_ELSEWHERE, -NARROWS_ELSEWHERE), "Pose(x=7.03853069e-26, y=-7.03853069e-26, z=0, heading=0)"),
    ],
    ids=lambda v: None,
)
def test_pose_prints_the_shortest_text_of_each_float32(pose, text):
    assert repr(pose) == text


def test_observation_with_measurements_reads_back():
    measurements = [localization.SurfaceMeasurement(localization.SurfaceKind.WALL, (8.0, 1.6), False, 2.5),
                    localization.SurfaceMeasurement(localization.SurfaceKind.LINE, (0.1, -1 / 3))]
    observation = localization.Observation(foundation.Pose(1.0, 2.0, 0.0, math.pi), (0.01, 1 / 3, math.inf), measurements)
    text = repr(observation)
    assert "surface_measurements=[SurfaceMeasurement(kind=SurfaceKind.WALL" in text
    back = eval(text, READ_BACK)  # noqa: S307
    assert back == observation and back.surface_measurements == measurements
    assert repr(back) == text


def test_observation_copies_the_measurements_it_is_given():
    measurements = [localization.SurfaceMeasurement(localization.SurfaceKind.WALL, (8.0, 1.6))]
    observation = localization.Observation(foundation.Pose(), surface_measurements=measurements)
    measurements[0].sigma_cm = 9.0
    measurements.append(localization.SurfaceMeasurement())
    assert [m.sigma_cm for m in observation.surface_measurements] == [1.0]


@pytest.mark.parametrize("bad", [[foundation.Pose()], "ab", 3])
def test_observation_refuses_measurements_that_are_not_measurements(bad):
    with pytest.raises(TypeError):
        localization.Observation(foundation.Pose(), surface_measurements=bad)
