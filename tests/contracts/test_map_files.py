"""Map files that are not what they should be: directories, endless devices, byte-order marks
and file names that are not UTF-8."""
import os

import pytest

from kestrix.map import FtmapParseError, WorldMap

MAP_TEXT = "table 120 80\nline 0 40 120 40 2\n"


def test_a_directory_is_refused_as_such(tmp_path):
    with pytest.raises(FtmapParseError) as error:
        WorldMap.load(tmp_path)
    assert str(error.value) == f"{tmp_path}: cannot read map file: Is a directory"


def test_an_endless_file_is_refused_at_the_size_cap():
    with pytest.raises(FtmapParseError, match=r"^/dev/zero: map file is larger than 16 MiB"):
        WorldMap.load("/dev/zero")


def test_a_file_at_the_cap_is_read_and_one_byte_more_is_refused(tmp_path):
    cap = 16 * 1024 * 1024
    path = tmp_path / "big.ftmap"
    path.write_bytes(MAP_TEXT.encode().ljust(cap, b"\n"))
    assert WorldMap.load(path).table_width_cm == 120.0
    path.write_bytes(MAP_TEXT.encode().ljust(cap + 1, b"\n"))
    with pytest.raises(FtmapParseError, match=r"big\.ftmap: map file is larger than 16 MiB"):
        WorldMap.load(path)


def test_a_utf8_byte_order_mark_is_accepted(tmp_path):
    path = tmp_path / "bom.ftmap"
    path.write_bytes(b"\xef\xbb\xbf" + MAP_TEXT.encode())
    assert len(WorldMap.load(path).segments) == 1
    assert WorldMap.parse("\ufeff" + MAP_TEXT).table_height_cm == 80.0


def test_a_byte_order_mark_inside_the_text_is_still_an_error():
    with pytest.raises(FtmapParseError, match=r"<text>:2: unknown keyword '\\xef\\xbb\\xbfline'"):
        WorldMap.parse("table 1 1\n\ufeffline 0 0 1 1 1\n")


@pytest.mark.parametrize("name", [b"caf\xe9.ftmap", b"\xff\xfe.ftmap"])
def test_a_file_name_that_is_not_utf8_is_shown_escaped(tmp_path, name):
    path = os.path.join(os.fsencode(tmp_path), name)
    with open(path, "wb") as file:
        file.write(b"table 1 1\nwall 0 0 1\n")
    escaped = name.decode("ascii", "backslashreplace")
    for given in (path, os.fsdecode(path)):
        with pytest.raises(FtmapParseError) as error:
            WorldMap.load(given)
        assert str(error.value) == (f"{tmp_path}/{escaped}:2: 'wall' takes 5 numbers, got 3 "
                                    "(expected: wall <x1> <y1> <x2> <y2> <thickness_cm>)")
