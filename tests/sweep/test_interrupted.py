"""A sweep ended by a signal keeps every finished row, reports, and leaves no process behind.

Each sweep runs in its own session, in a subprocess; every process it starts (the fork server,
the resource tracker, the runs) inherits an environment variable with a token of the test, so
that the test finds them in /proc after the sweep has ended.
"""

import importlib.util
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
import uuid
from pathlib import Path

import pytest

TOKEN_VARIABLE = "KESTRIX_SWEEP_TEST_TOKEN"
QUICK, STUCK = ("quick1", "quick2"), ("stuck1", "stuck2", "never started")


def processes_with_token(token):
    """Pids of the live processes whose environment holds the token (zombies have none)."""
    marker = f"{TOKEN_VARIABLE}={token}".encode()
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                environment = (entry / "environ").read_bytes()
            except OSError:
                continue
            if marker in environment.split(b"\0"):
                found.append(int(entry.name))
    return found


def wait_for(condition, timeout_s, what):
    deadline = time.monotonic() + timeout_s
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"after {timeout_s} s: {what}")
        time.sleep(0.05)


def partial_files(folder):
    return sorted(folder.glob(".*.partial"))


OLD_OUTPUT = "rows of an earlier sweep\n"


class Sweep:
    """A sweep of quick runs (default: two) and three that hang, two at a time, started in a
    session of its own, over an output file left by an earlier sweep; ready() returns once the
    quick rows are on disk and two stuck runs are running."""

    def __init__(self, tmp_path, sweep, command, quick):
        self.folder = tmp_path
        self.pids = tmp_path / "pids"
        self.pids.mkdir()
        self.output = tmp_path / "out.csv"
        self.output.write_text(OLD_OUTPUT)
        self.quick = quick
        rows = [[name, seed, "", ""] for seed, name in enumerate(quick, start=1)]
        rows += [[name, seed, "hang", self.pids] for seed, name in enumerate(STUCK, start=len(quick) + 1)]
        self.scenarios = sweep.scenarios(tmp_path / "s.csv", ["name", "seed", "param.mode", "param.pids"], *rows)
        self.token = uuid.uuid4().hex
        environment = sweep.environment(**{TOKEN_VARIABLE: self.token})
        self.process = subprocess.Popen([sys.executable, *command(self, sweep)], env=environment, text=True,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        self.rows_before_signal = []

    def ready(self, sweep):
        wait_for(lambda: len(list(self.pids.iterdir())) == 2 or self.process.poll() is not None, 60,
                 "the stuck runs did not start")
        assert self.process.poll() is None, self.process.communicate()
        partial = partial_files(self.folder)
        assert len(partial) == 1, f"no file with the finished rows while the sweep runs: {partial}"
        wait_for(lambda: len(sweep.rows(partial[0])) == len(self.quick), 30, "the quick rows are not on disk")
        self.rows_before_signal = sweep.rows(partial[0])

    def run_pids(self):
        return [int(path.name) for path in self.pids.iterdir()]

    def end(self, signum, to_group):
        if to_group:
            os.killpg(self.process.pid, signum)
        else:
            os.kill(self.process.pid, signum)
        return self.process.communicate(timeout=30)  # runs left behind would hold the pipes open

    def clean_up(self):
        """Whatever the test saw: no process of this test outlives it."""
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.communicate()
        for pid in processes_with_token(self.token):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def assert_no_process_left(self):
        wait_for(lambda: not processes_with_token(self.token), 30,
                 f"processes left behind: {processes_with_token(self.token)} (runs were {self.run_pids()})")


def command_line(case, sweep):
    return ["-m", "kestrix.sweep", sweep.program("drive_or_hang"), case.scenarios, "-o", case.output, "-j", "2",
            "--no-progress", "--timeout", "3000"]


@pytest.fixture
def started(tmp_path, sweep):
    """Starts a sweep with the given command (default: the command line) and cleans up after the test."""
    cases = []

    def start(command=command_line, quick=QUICK):
        case = Sweep(tmp_path, sweep, command, quick)
        cases.append(case)
        case.ready(sweep)
        return case

    yield start
    for case in cases:
        case.clean_up()


@pytest.mark.parametrize(
    "signum, to_group",
    [(signal.SIGINT, True), (signal.SIGINT, False), (signal.SIGTERM, False), (signal.SIGTERM, True),
     (signal.SIGHUP, True)],
    ids=["ctrl-c-in-a-terminal", "sigint", "sigterm", "sigterm-to-group", "hangup-of-the-terminal"],
)
def test_signal_writes_finished_rows_reports_and_leaves_no_process(started, sweep, signum, to_group):
    case = started()
    assert sorted(row["name"] for row in case.rows_before_signal) == list(QUICK)  # on disk as they finished
    stdout, stderr = case.end(signum, to_group)
    assert case.process.returncode == 128 + signum, stderr
    rows = sweep.rows(case.output)
    assert [(row["name"], row["status"]) for row in rows] == [(name, "ok") for name in QUICK]
    assert float(rows[0]["distance_cm"]) > 10.0
    assert "sweep: 2 runs" in stdout and "2 ok, 0 failed" in stdout
    assert f"rows written to {case.output}" in stdout
    name = signal.Signals(signum).name
    assert f"interrupted by {name}: 2 of 5 runs finished, 3 ended or not started" in stderr
    assert "Traceback" not in stderr
    assert partial_files(case.folder) == []
    case.assert_no_process_left()


def test_sweep_killed_outright_keeps_its_rows_and_ends_its_runs(started, sweep):
    """SIGKILL cannot be handled: the rows stay in the temporary file, the old output is kept,
    and the runs end because the sweep's process is gone."""
    case = started()
    stdout, stderr = case.end(signal.SIGKILL, to_group=False)
    assert case.process.returncode == -signal.SIGKILL
    assert case.output.read_text() == OLD_OUTPUT
    (partial,) = partial_files(case.folder)
    assert sorted(row["name"] for row in sweep.rows(partial)) == list(QUICK)
    case.assert_no_process_left()


@pytest.mark.skipif(importlib.util.find_spec("ray") is None,
                    reason="Ray is not installed (optional extra kestrix[distributed])")
@pytest.mark.timeout(300)
def test_ray_backend_stops_the_same_way(started, sweep):
    case = started(lambda case, sweep: [*command_line(case, sweep), "--backend", "ray"])
    stdout, stderr = case.end(signal.SIGTERM, to_group=False)
    assert case.process.returncode == 128 + signal.SIGTERM, stderr[-2000:]
    assert [(row["name"], row["status"]) for row in sweep.rows(case.output)] == [(name, "ok") for name in QUICK]
    assert "interrupted by SIGTERM: 2 of 5 runs finished" in stderr
    case.assert_no_process_left()


API_SCRIPT = textwrap.dedent("""
    import sys
    from kestrix.sweep import SweepInterrupted, load_scenarios, run_sweep

    program, scenarios, output = sys.argv[1:]
    try:
        run_sweep(program, load_scenarios(scenarios), workers=2, progress=False, output=output)
    except SweepInterrupted as interrupted:
        print("caught", interrupted.signal.name, [row.scenario.name for row in interrupted.result.rows])
        raise
    print("not interrupted")
""")


def test_run_sweep_ends_the_script_with_the_signal_status(started, sweep):
    def script(case, sweep):
        return ["-c", API_SCRIPT, sweep.program("drive_or_hang"), case.scenarios, case.output]

    case = started(script)
    stdout, stderr = case.end(signal.SIGTERM, to_group=False)
    assert case.process.returncode == 128 + signal.SIGTERM, stderr
    assert stdout == f"caught SIGTERM {list(QUICK)}\n"
    assert [row["name"] for row in sweep.rows(case.output)] == list(QUICK)
    assert "Traceback" not in stderr
    case.assert_no_process_left()


def test_signal_before_any_row_leaves_the_old_output_alone(started, sweep):
    case = started(quick=())
    stdout, stderr = case.end(signal.SIGINT, to_group=True)
    assert case.process.returncode == 130, stderr
    assert "sweep: 0 runs" in stdout and "no run finished: no rows written" in stdout
    assert "interrupted by SIGINT: 0 of 3 runs finished" in stderr
    assert case.output.read_text() == OLD_OUTPUT and partial_files(case.folder) == []
    case.assert_no_process_left()


def test_sweep_from_another_thread_keeps_the_process_signal_handling(sweep):
    """Handlers can only be set from the main thread: a sweep elsewhere runs without them."""
    from kestrix.sweep import Scenario, run_sweep

    results = []
    worker = threading.Thread(target=lambda: results.append(
        run_sweep(sweep.program("drive"), [Scenario("a", 1)], workers=1, progress=False)))
    worker.start()
    worker.join(120)
    assert [row.status for row in results[0].rows] == ["ok"]


def test_signal_handlers_are_restored_after_the_sweep(sweep):
    before = {signum: signal.getsignal(signum) for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)}
    from kestrix.sweep import Scenario, run_sweep

    run_sweep(sweep.program("drive"), [Scenario("a", 1)], workers=1, progress=False)
    assert {signum: signal.getsignal(signum) for signum in before} == before
