"""Calibration data that must never be lost: malformed layouts raise and leave the file as it
was, a store never writes a file that reads back differently, and errors name the file."""
import re

import pytest

from kestrix import tunekeep

IR = tunekeep.IR_SENSOR
PATH = "./kestix.calibration.yml"


def all_operations():
    return (lambda: tunekeep.store_readings(IR, 1, 2, "night"),
            lambda: tunekeep.get_readings(IR, "night"),
            lambda: tunekeep.has_readings(IR, "night"),
            lambda: tunekeep.get_set_names(IR))


def assert_every_operation_raises(calibration_file, content, pattern, operations=None):
    calibration_file.write_bytes(content)
    for call in operations or all_operations():
        with pytest.raises(RuntimeError, match=pattern):
            call()
    assert calibration_file.read_bytes() == content
    assert list(calibration_file.parent.iterdir()) == [calibration_file]


@pytest.mark.parametrize("content", [
    b"- root\n- 5\n",
    b"root:\n  - ir-calibration\n",
    b"root:\n  ir-calibration:\n    - night\n    - day\n",
    b"root: [{ir-calibration: {night: {white_tresh: 1, black_tresh: 2}}}]\n",
], ids=["document", "root", "type-section", "flow-root"])
def test_a_sequence_where_a_mapping_is_needed_is_malformed(calibration_file, content):
    assert_every_operation_raises(calibration_file, content, r"a mapping is needed, found a sequence")


def test_a_sequence_as_a_set_is_malformed_where_the_set_is_used(calibration_file):
    content = b"root:\n  ir-calibration:\n    night: [1, 2]\n    day: {white_tresh: 1, black_tresh: 2}\n"
    assert_every_operation_raises(calibration_file, content, r"a mapping is needed, found a sequence",
                                  all_operations()[:3])
    assert tunekeep.get_set_names(IR) == ["day"]  # listing skips entries that are not sets


@pytest.mark.parametrize("content", [
    b"root:\n  ir-calibration:\n    white_tresh: 1\n    black_tresh: 2\n    white_tresh: 3\n    black_tresh: 4\n",
    b"root:\n  ir-calibration:\n    white_tresh: 1\n    black_tresh: 2\n    black_tresh: 4\n",
    b"root:\n  ir-calibration:\n    night: {white_tresh: 1, black_tresh: 2}\n    night: {white_tresh: 3, black_tresh: 4}\n",
    b"root:\n  ir-calibration:\n    night: {white_tresh: 1, white_tresh: 3, black_tresh: 2}\n",
    b"root:\n  ir-calibration: {}\nroot:\n  cam-calibration: {}\n",
], ids=["legacy-pair-twice", "legacy-black-twice", "set-twice", "threshold-twice", "root-twice"])
def test_duplicated_keys_raise_instead_of_guessing(calibration_file, content):
    # Listing looks into no set, so it raises only where root or section keys are in doubt.
    assert_every_operation_raises(calibration_file, content, r"appears more than once", all_operations()[:3])


def test_duplicated_legacy_keys_no_longer_change_default_after_an_unrelated_store(calibration_file):
    content = b"root:\n  ir-calibration:\n    white_tresh: 1\n    black_tresh: 2\n    white_tresh: 3\n    black_tresh: 4\n"
    calibration_file.write_bytes(content)
    with pytest.raises(RuntimeError, match="appears more than once"):
        tunekeep.store_readings(IR, 5, 6, "night")
    assert calibration_file.read_bytes() == content


@pytest.mark.parametrize("content", [b"\n\xfe\xff:", b"# calibration\n\xff\xfe: 1\n", b"\n\n\xfe\xff: 1\nroot: {}\n"])
def test_a_store_that_would_not_read_back_raises_and_keeps_the_file(calibration_file, content):
    calibration_file.write_bytes(content)
    with pytest.raises(RuntimeError, match=r"^\./kestix\.calibration\.yml: refused to store"):
        tunekeep.store_readings(IR, 1500, 300)
    assert calibration_file.read_bytes() == content
    assert list(calibration_file.parent.iterdir()) == [calibration_file]


def test_bytes_that_are_not_utf8_but_read_back_the_same_are_kept(calibration_file):
    calibration_file.write_bytes(b"k\xc3: v\nroot:\n  ir-calibration:\n    caf\xe9: {white_tresh: 1, black_tresh: 2}\n")
    tunekeep.store_readings(IR, 3, 4, "day")
    assert tunekeep.get_readings(IR, b"caf\xe9") == [1.0, 2.0]
    assert tunekeep.get_readings(IR, "day") == [3.0, 4.0]
    assert calibration_file.read_bytes().startswith(b"k\xc3: v\n")


def test_every_store_reads_back_what_it_stored(calibration_file):
    names = ["a: b", "", "h\u00e9llo", "null", "~", "#c", "- x", "[y]", "{z}", "'q'", '"d"', "tab\there", "\u2603"]
    for index, name in enumerate(names):
        tunekeep.store_readings(IR, index, -index, name)
    assert tunekeep.get_set_names(IR) == names
    for index, name in enumerate(names):
        assert tunekeep.get_readings(IR, name) == [index, -index]


@pytest.mark.parametrize("content, message", [
    (b"root: [1, 2\n", "yaml-cpp: error at line 2, column 1: end of sequence flow not found"),
    (b"root: 5\n", 'yaml-cpp: error at line 1, column 7: operator[] call on a scalar (key: "ir-calibration")'),
])
def test_errors_from_the_file_name_its_path(calibration_file, content, message):
    assert_every_operation_raises(calibration_file, content, "^" + re.escape(f"{PATH}: {message}") + "$")
