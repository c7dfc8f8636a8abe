"""A few hundred bytes of nested aliases stand for billions of nodes: such a calibration file is
refused at once, named in the error and left as it is; files with a few aliases keep working."""
import textwrap

# Nine levels of anchors, each a list of nine aliases of the level below: under 1 KiB of text,
# 9**9 nodes once expanded.
BOMB = "root:\n  ir-calibration:\n    l0: &l0 [x, x, x, x, x, x, x, x, x]\n" + "".join(
    f"    l{level}: &l{level} [{', '.join([f'*l{level - 1}'] * 9)}]\n" for level in range(1, 10))

# Each call must fail quickly with the file's name; run in a fresh process with a time limit,
# since walking such a file takes minutes per call.
CALLS = textwrap.dedent("""
    import time
    from kestrix import tunekeep
    calls = {
        "store": lambda: tunekeep.store_readings(tunekeep.IR_SENSOR, 1, 2, "night"),
        "get": lambda: tunekeep.get_readings(tunekeep.IR_SENSOR, "l0"),
        "has": lambda: tunekeep.has_readings(tunekeep.IR_SENSOR, "night"),
        "names": lambda: tunekeep.get_set_names(tunekeep.IR_SENSOR),
    }
    for name, call in calls.items():
        try:
            call()
            print(name, "no error")
        except RuntimeError as error:
            print(name, error)
""")


def test_a_file_of_nested_aliases_is_refused_naming_it_and_left_alone(workdir, calibration_file, run_python):
    assert len(BOMB) < 1024
    calibration_file.write_text(BOMB)
    code, stdout, stderr = run_python(CALLS, timeout=60)
    assert code == 0, stderr
    lines = stdout.splitlines()
    assert [line.split()[0] for line in lines] == ["store", "get", "has", "names"]
    for line in lines:
        assert "./kestix.calibration.yml: yaml-cpp: error at line 7, column 14: " in line, line
        assert "aliases stand for more than 10000 nodes" in line, line
    assert calibration_file.read_text() == BOMB
    assert list(workdir.iterdir()) == [calibration_file]


def test_a_file_with_a_few_aliases_is_read_and_stored_as_before(calibration_file):
    from kestrix import tunekeep

    calibration_file.write_text("root:\n  ir-calibration:\n    day: &day {white_tresh: 10, black_tresh: 90}\n    dusk: *day\n")
    assert tunekeep.get_readings(tunekeep.IR_SENSOR, "dusk") == [10.0, 90.0]
    tunekeep.store_readings(tunekeep.IR_SENSOR, 1, 2, "night")
    assert tunekeep.get_set_names(tunekeep.IR_SENSOR) == ["day", "dusk", "night"]
    assert tunekeep.get_readings(tunekeep.IR_SENSOR, "dusk") == [10.0, 90.0]
