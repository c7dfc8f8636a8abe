"""Local backend: one fresh process per run, at most ``workers`` at a time.

Each run gets a process of its own (the mock platform is process-wide), forked from a server
process that has numpy and the simulator loaded already. A run that raises, outlives its
timeout (the process is killed) or ends its process without a result becomes a failed record.
On a stop request (a signal, see ``kestrix.sweep.interrupt``) no further run starts and the
running ones are killed; their rows are not written, as they did not finish.
"""

from __future__ import annotations

import multiprocessing
import multiprocessing.connection
import signal
import time
from collections import deque
from collections.abc import Callable, Sequence
from dataclasses import dataclass

from kestrix.sweep.interrupt import StopRequest, leave_stopping_to_the_sweep
from kestrix.sweep.program import Program, execute
from kestrix.sweep.scenarios import Scenario

__all__ = ["run_local"]

Record = dict[str, object]
_JOIN_GRACE_S = 5.0


def _child(connection: multiprocessing.connection.Connection, program: Program, scenario: Scenario) -> None:
    leave_stopping_to_the_sweep()
    connection.send(execute(program, scenario))
    connection.close()


def _context() -> multiprocessing.context.BaseContext:
    if "forkserver" in multiprocessing.get_all_start_methods():
        context = multiprocessing.get_context("forkserver")
        context.set_forkserver_preload(["numpy", "kestrix.sim", "kestrix.sweep.program"])
        return context
    return multiprocessing.get_context("spawn")


def _failure(status: str, message: str, began: float) -> Record:
    return {"status": status, "figures": {}, "error": message, "wall_time_s": time.perf_counter() - began}


def _exit_text(code: int | None) -> str:
    if code is not None and code < 0:
        try:
            return f"killed by {signal.Signals(-code).name}"
        except ValueError:
            return f"killed by signal {-code}"
    return f"exit code {code}"


@dataclass
class _Running:
    index: int
    process: multiprocessing.process.BaseProcess
    connection: multiprocessing.connection.Connection
    began: float


def _finish(run: _Running, timeout_s: float) -> Record | None:
    """The run's record once it has one, else None (still running)."""
    if run.connection.poll():
        try:
            record: Record | None = run.connection.recv()
        except (EOFError, OSError):  # the writer closed: the process is ending without a result
            record = None
        run.process.join(_JOIN_GRACE_S)
        if run.process.is_alive():
            run.process.kill()
            run.process.join()
        return record or _failure("crashed", f"process ended without a result ({_exit_text(run.process.exitcode)})",
                                  run.began)
    if not run.process.is_alive():
        run.process.join()
        return _failure("crashed", f"process ended without a result ({_exit_text(run.process.exitcode)})", run.began)
    if time.perf_counter() - run.began > timeout_s:
        run.process.kill()
        run.process.join()
        return _failure("timeout", f"no result after {timeout_s:g} s; process killed", run.began)
    return None


def run_local(program: Program, scenarios: Sequence[Scenario], workers: int, timeout_s: float,
              on_done: Callable[[int, Record], None], stop: StopRequest | None = None) -> None:
    """Runs every scenario and calls ``on_done(index, record)`` as each one finishes; returns
    early, with the running runs killed, once ``stop`` is requested."""
    context = _context()
    waiting = deque(enumerate(scenarios))
    running: list[_Running] = []
    wake_on_stop = [] if stop is None else [stop.fileno()]

    def stopping() -> bool:
        return stop is not None and stop.requested

    try:
        while (waiting or running) and not stopping():
            while waiting and len(running) < workers and not stopping():
                index, scenario = waiting.popleft()
                receiver, sender = context.Pipe(duplex=False)
                process = context.Process(target=_child, args=(sender, program, scenario), daemon=True)
                process.start()
                sender.close()  # the child holds the only writer: a dead child reads as end of file
                running.append(_Running(index, process, receiver, time.perf_counter()))
            if stopping():
                break
            nearest_deadline = min(run.began + timeout_s for run in running) - time.perf_counter()
            multiprocessing.connection.wait([run.connection for run in running] +
                                            [run.process.sentinel for run in running] + wake_on_stop,
                                            timeout=max(0.0, min(nearest_deadline, 1.0)))
            if stopping():
                # A signal to the whole process group also ends the fork server, which makes every
                # run's sentinel report an exit: those runs did not finish and get no row.
                break
            still_running = []
            for run in running:
                record = _finish(run, timeout_s)
                if record is None:
                    still_running.append(run)
                else:
                    run.connection.close()
                    on_done(run.index, record)
            running = still_running
    finally:
        for run in running:  # stopped or interrupted: leave no process behind
            run.process.kill()
            run.process.join()
