"""Whole-process behaviour of one copy of the logging facility, each in a fresh interpreter."""
import os
import re

import pytest

LEVELS = {"TRACE": 0, "DEBUG": 1, "INFO": 2, "WARN": 3, "ERROR": 4, "CRITICAL": 5, "OFF": 6}

SOURCE = "/somewhere/modules/libtrq-odometry/models/stm32/src/stm32_odometry.cpp"
RECORD = re.compile(
    r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| (?P<elapsed>[ \d]{5}\.\d{3}s) \| (?P<level>.{8}) \| (?P<source>.{30}) \| (?P<message>.*)$"
)


def parse(line):
    match = RECORD.match(line)
    assert match, f"not a record: {line!r}"
    return match


def test_import_creates_no_directory_file_or_thread(fresh_process):
    result = fresh_process.run(
        """
        import os
        before = len(os.listdir('/proc/self/task'))
        from kestrix import _log_probe
        after_import = len(os.listdir('/proc/self/task'))
        report(before, after_import, os.path.exists('.kestrix'))
        _log_probe.should_log(2, 'x.cpp')
        report(len(os.listdir('/proc/self/task')), os.path.isdir('.kestrix/logs'))
        """
    )
    before, after_import, created_at_import, after_call, created_at_call = result.stderr.split()
    assert (after_import, created_at_import) == (before, "False")
    assert int(after_call) == int(before) + 1  # the periodic flusher
    assert created_at_call == "True"


def test_first_record_names_directory_and_warn_is_on_disk_at_once(fresh_process):
    result = fresh_process.run(
        f"""
        from kestrix import _log_probe
        assert _log_probe.should_log({LEVELS['WARN']}, {SOURCE!r})
        _log_probe.log({LEVELS['WARN']}, {SOURCE!r}, 'first warning')
        report(open('.kestrix/logs/libtrq.log').read(), end='')
        """
    )
    first, second = (parse(line) for line in result.stderr.splitlines())
    assert first["message"] == f"Logging to directory: {fresh_process.directory / '.kestrix' / 'logs'}"
    assert (first["level"], first["source"]) == ("info    ", " " * 30)
    assert second["level"] == "warning "
    assert second["source"] == "o.stm32_odometry.cpp".ljust(30)
    assert second["message"] == "first warning"
    assert [parse(line)["message"] for line in result.stdout.splitlines()] == [first["message"], "first warning"]


def test_info_reaches_file_within_flush_period(fresh_process):
    result = fresh_process.run(
        f"""
        import time
        from kestrix import _log_probe
        _log_probe.log({LEVELS['INFO']}, 'a.cpp', 'quiet info')
        start = time.monotonic()
        on_disk_at_once = 'quiet info' in open('.kestrix/logs/libtrq.log').read()
        while 'quiet info' not in open('.kestrix/logs/libtrq.log').read() and time.monotonic() - start < 6:
            time.sleep(0.05)
        report(on_disk_at_once, time.monotonic() - start)
        """
    )
    on_disk_at_once, waited = result.stderr.split()
    assert on_disk_at_once == "False"
    assert float(waited) < 3.5


def test_levels_messages_and_thresholds(fresh_process):
    result = fresh_process.run(
        f"""
        from kestrix import _log_probe as p
        report(p.should_log({LEVELS['TRACE']}, 'a.cpp'), p.should_log({LEVELS['DEBUG']}, 'a.cpp'),
              p.should_log({LEVELS['INFO']}, 'a.cpp'))
        report(p.log_counted({LEVELS['DEBUG']}, 'a.cpp', 7), p.log_counted({LEVELS['ERROR']}, 'a.cpp', 7))
        p.log(9, 'a.cpp', 'odd level')
        p.log({LEVELS['WARN']}, 'a.cpp', 'braces {{}} kept')
        p.set_file_threshold('quiet.cpp', {LEVELS['ERROR']})
        p.add_fragment_threshold('/chatty/', {LEVELS['TRACE']})
        p.add_fragment_threshold('/chatty/x', {LEVELS['OFF']})
        report(p.should_log({LEVELS['WARN']}, '/src/quiet.cpp'), p.should_log({LEVELS['ERROR']}, 'c:\\\\src\\\\quiet.cpp'),
              p.should_log({LEVELS['TRACE']}, '/a/chatty/x/y.cpp'), p.should_log({LEVELS['WARN']}, '/a/chatty/quiet.cpp'))
        """
    )
    plain, counted, overrides = result.stderr.splitlines()[:3]
    assert plain == "False False True"
    assert counted == "0 1"  # a suppressed record is never formatted
    assert overrides == "False True True False"  # file name first, then fragments in order
    records = {parse(line)["message"]: parse(line)["level"] for line in fresh_process.log_lines()}
    assert records["odd level"] == "info    "
    assert records["counted value=7"] == "error   "
    assert "braces {} kept" in records


def test_unwritable_directory_raises_once_then_console_only(fresh_process):
    (fresh_process.directory / ".kestrix").mkdir()
    (fresh_process.directory / ".kestrix" / "logs").write_text("a plain file")
    result = fresh_process.run(
        f"""
        from kestrix import _log_probe as p
        try:
            p.should_log({LEVELS['WARN']}, 'a.cpp')
        except RuntimeError as error:
            report('raised:', error)
        report(p.should_log({LEVELS['WARN']}, 'a.cpp'))
        p.log({LEVELS['WARN']}, 'a.cpp', 'console only')
        """
    )
    lines = result.stderr.splitlines()
    assert lines[0].startswith("raised:") and "create_directories" in lines[0] and ".kestrix/logs" in lines[0]
    assert lines[1] == "True"
    assert re.fullmatch(r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[warning\] console only", result.stdout.strip())
    assert (fresh_process.directory / ".kestrix" / "logs").read_text() == "a plain file"


def test_file_rotates_at_five_mebibytes(fresh_process):
    fresh_process.run(
        f"""
        from kestrix import _log_probe as p
        for i in range(5400):
            p.log({LEVELS['WARN']}, 'a.cpp', 'x' * 1000)
        """
    )
    logs = fresh_process.log_file.parent
    assert os.path.getsize(logs / "libtrq.1.log") <= 5_242_880
    assert 0 < os.path.getsize(logs / "libtrq.log") < 5_242_880
    assert not (logs / "libtrq.2.log").exists()


def test_concurrent_first_calls_set_up_once(fresh_process):
    result = fresh_process.run(
        f"""
        import os, threading, time
        from kestrix import _log_probe
        def thread_count():
            return len(os.listdir('/proc/self/task'))
        before = thread_count()
        barrier = threading.Barrier(8)
        answers = []
        def first_call():
            barrier.wait()
            answers.append(_log_probe.should_log({LEVELS['WARN']}, 'a.cpp'))
        threads = [threading.Thread(target=first_call) for _ in range(8)]
        for thread in threads: thread.start()
        for thread in threads: thread.join()
        # a joined thread may still be listed for a moment while the OS tears it down
        deadline = time.monotonic() + 5
        while thread_count() > before + 1 and time.monotonic() < deadline:
            time.sleep(0.01)
        report(answers.count(True), thread_count() - before)
        """
    )
    assert result.stderr.split() == ["8", "1"]
    (only_record,) = fresh_process.log_lines()  # written at exit, once
    assert parse(only_record)["message"].startswith("Logging to directory: ")
