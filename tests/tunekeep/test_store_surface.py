"""The module surface: names, docstrings, argument and result conversions."""
import pickle

import pytest

from kestrix import tunekeep
from kestrix.tunekeep import CalibrationType

FIVE_LINES = ("root:\n"
              "  ir-calibration:\n"
              "    default:\n"
              "      white_tresh: 1500\n"
              "      black_tresh: 300")


@pytest.mark.parametrize("function, parameters, returns, docstring", [
    (tunekeep.store_readings, ["type", "whiteThreshold", "blackThreshold", "set_name: str = 'default'"], "None",
     "Stores the readings in the File"),
    (tunekeep.get_readings, ["type", "set_name: str = 'default'"], "list[float]",
     "Get the values of the last reading from the File"),
    (tunekeep.has_readings, ["type", "set_name: str = 'default'"], "bool",
     "Checks if values are present for that reading"),
    (tunekeep.get_set_names, ["type"], "list[str]", "Returns the names of all calibration sets for a type"),
])
def test_signatures_and_docstrings(function, parameters, returns, docstring):
    signature, *text = function.__doc__.splitlines()
    head, _, result = signature.partition(" -> ")
    listed = head[len(function.__name__) + 1:-1].split(", ")
    assert [p if "=" in w else p.split(":")[0] for p, w in zip(listed, parameters)] == parameters
    assert result == returns
    assert [line for line in text if line] == [docstring]


def test_module_docstring():
    assert tunekeep.__doc__ == "Python bindings for libtrq-tunekeep"


def test_fresh_directory_reads_nothing_and_creates_nothing(workdir):
    assert tunekeep.get_readings(tunekeep.IR_SENSOR) == []
    assert tunekeep.has_readings(tunekeep.IR_SENSOR) is False
    assert tunekeep.get_set_names(tunekeep.IR_SENSOR) == []
    assert list(workdir.iterdir()) == []


def test_integers_are_stored_in_the_default_set(calibration_file):
    tunekeep.store_readings(CalibrationType.IR_SENSOR, 1500, 300)
    assert calibration_file.read_text() == FIVE_LINES
    assert tunekeep.get_readings(tunekeep.IR_SENSOR) == [1500.0, 300.0]
    assert tunekeep.get_set_names(tunekeep.IR_SENSOR) == ["default"]
    assert tunekeep.has_readings(tunekeep.IR_SENSOR) is True


def test_keyword_arguments():
    tunekeep.store_readings(type=tunekeep.IR_SENSOR, whiteThreshold=1.5, blackThreshold=2.5, set_name="kw")
    assert tunekeep.get_readings(type=tunekeep.IR_SENSOR, set_name="kw") == [1.5, 2.5]
    assert tunekeep.has_readings(type=tunekeep.IR_SENSOR, set_name="kw")
    assert tunekeep.get_set_names(type=tunekeep.IR_SENSOR) == ["kw"]


def test_thresholds_are_narrowed_to_float32():
    class Convertible:
        def __float__(self):
            return 0.3

    tunekeep.store_readings(tunekeep.IR_SENSOR, 0.3, Convertible())
    assert tunekeep.get_readings(tunekeep.IR_SENSOR) == [0.30000001192092896, 0.30000001192092896]


@pytest.mark.parametrize("call", [
    lambda: tunekeep.get_readings(0),
    lambda: tunekeep.has_readings(0, "default"),
    lambda: tunekeep.get_set_names(1),
    lambda: tunekeep.store_readings(0, 1.0, 2.0),
    lambda: tunekeep.store_readings(tunekeep.IR_SENSOR, "1", 2.0),
    lambda: tunekeep.store_readings(tunekeep.IR_SENSOR, 1.0),
    lambda: tunekeep.get_readings(tunekeep.IR_SENSOR, 5),
])
def test_wrong_arguments_raise_type_error_without_touching_the_store(workdir, call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call()
    assert list(workdir.iterdir()) == []


@pytest.mark.parametrize("value, section", [(1, "cam-calibration"), (7, "unknown-calibration"),
                                            (-3, "unknown-calibration")])
def test_unnamed_types_reach_their_sections(calibration_file, value, section):
    tunekeep.store_readings(CalibrationType(value), 1, 2, "s")
    assert calibration_file.read_text().splitlines()[1] == f"  {section}:"
    assert tunekeep.get_set_names(CalibrationType(value)) == ["s"]
    assert tunekeep.get_set_names(tunekeep.IR_SENSOR) == []


def test_calibration_type_enumeration():
    ir = CalibrationType.IR_SENSOR
    assert tunekeep.IR_SENSOR is ir
    assert (ir.name, ir.value, int(ir)) == ("IR_SENSOR", 0, 0)
    assert list(CalibrationType.__members__) == ["IR_SENSOR"]
    assert repr(ir) == "<CalibrationType.IR_SENSOR: 0>" and str(ir) == "CalibrationType.IR_SENSOR"
    assert ir == 0 and ir != 1 and ir == CalibrationType(0) and CalibrationType(1) != ir
    assert hash(ir) == hash(CalibrationType(0))
    assert pickle.loads(pickle.dumps(ir)) == ir
    assert CalibrationType(1).value == 1
    with pytest.raises(TypeError):
        ir < CalibrationType(1)  # noqa: B015
    with pytest.raises(TypeError):
        ir | CalibrationType(1)  # noqa: B015


@pytest.mark.parametrize("stored, listed", [
    ("a: b", "a: b"), ("", ""), ("héllo wörld", "héllo wörld"), ("null", "null"),
    (b"raw bytes", "raw bytes"), (bytearray(b"array"), "array"), ("caf\u00e9".encode(), "café"),
])
def test_set_names_round_trip(stored, listed):
    tunekeep.store_readings(tunekeep.IR_SENSOR, 1, 2, stored)
    assert tunekeep.get_set_names(tunekeep.IR_SENSOR) == [listed]
    assert tunekeep.get_readings(tunekeep.IR_SENSOR, stored) == [1.0, 2.0]
    assert tunekeep.has_readings(tunekeep.IR_SENSOR, listed)


def test_name_that_is_not_utf8_raises_unicode_decode_error(calibration_file):
    calibration_file.write_bytes(b"root:\n  ir-calibration:\n    caf\xe9: {white_tresh: 1, black_tresh: 2}\n")
    assert tunekeep.get_readings(tunekeep.IR_SENSOR, b"caf\xe9") == [1.0, 2.0]
    with pytest.raises(UnicodeDecodeError):
        tunekeep.get_set_names(tunekeep.IR_SENSOR)


def test_legacy_file_is_read_upgraded_and_only_a_store_writes_it(calibration_file):
    legacy = "root:\n  ir-calibration:\n    white_tresh: 1\n    night: {white_tresh: 5, black_tresh: 6}\n    black_tresh: 2\n"
    path = calibration_file
    path.write_text(legacy)
    assert tunekeep.get_set_names(tunekeep.IR_SENSOR) == ["night", "default"]
    assert tunekeep.get_readings(tunekeep.IR_SENSOR) == [1.0, 2.0]
    assert path.read_text() == legacy
    tunekeep.store_readings(tunekeep.IR_SENSOR, 7, 8, "night")
    assert path.read_text() == ("root:\n  ir-calibration:\n    night: {white_tresh: 7, black_tresh: 8}\n"
                                "    default:\n      white_tresh: 1\n      black_tresh: 2")


@pytest.mark.parametrize("content, message", [
    ("root: [1, 2\n", "end of sequence flow not found"),
    ("root: 5\n", "operator[] call on a scalar"),
    ("root:\n  ir-calibration:\n    white_tresh: high\n    black_tresh: 2\n", "bad conversion"),
])
def test_malformed_file_raises_runtime_error_and_stays_byte_identical(workdir, calibration_file, content, message):
    path = calibration_file
    path.write_bytes(content.encode())
    for call in (lambda: tunekeep.store_readings(tunekeep.IR_SENSOR, 1, 2),
                 lambda: tunekeep.get_readings(tunekeep.IR_SENSOR),
                 lambda: tunekeep.has_readings(tunekeep.IR_SENSOR),
                 lambda: tunekeep.get_set_names(tunekeep.IR_SENSOR)):
        with pytest.raises(RuntimeError, match=f"yaml-cpp: error at line .*{message}".replace("[", r"\[").replace("]", r"\]")):
            call()
    assert path.read_bytes() == content.encode()
    assert list(workdir.iterdir()) == [calibration_file]


def test_threshold_errors_only_where_values_are_read(calibration_file):
    calibration_file.write_text("root:\n  ir-calibration:\n    s: {white_tresh: ~, black_tresh: 2}\n    t: {white_tresh: 1}\n")
    assert tunekeep.has_readings(tunekeep.IR_SENSOR, "s") is True
    assert tunekeep.has_readings(tunekeep.IR_SENSOR, "t") is False
    with pytest.raises(RuntimeError, match="bad conversion"):
        tunekeep.get_readings(tunekeep.IR_SENSOR, "s")
    with pytest.raises(RuntimeError, match=r"^yaml-cpp: error at line 4, column 8: bad conversion$"):
        tunekeep.get_readings(tunekeep.IR_SENSOR, "t")
