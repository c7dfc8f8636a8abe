"""Signals that end a sweep early: SIGINT (Ctrl-C), SIGTERM and SIGHUP.

While a sweep runs, these signals only ask it to stop: the backends start no more runs, end
the running ones and hand back what finished, so that the rows are written before the sweep
ends with ``SweepInterrupted`` (exit status 128 + the signal's number). The runs' own
processes ignore them (a Ctrl-C in a terminal reaches the whole process group) and end with
the sweep instead.
"""

from __future__ import annotations

import multiprocessing
import os
import signal
import threading
from pathlib import Path
from types import FrameType, TracebackType

from kestrix.sweep.results import SweepResult

__all__ = ["STOP_SIGNALS", "StopRequest", "SweepInterrupted", "leave_stopping_to_the_sweep"]

STOP_SIGNALS = tuple(getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, name))


class SweepInterrupted(SystemExit):
    """A sweep ended by a signal after writing the rows of the runs that finished.

    ``signal``: the signal; ``result``: a ``SweepResult`` with the finished rows in scenario
    order; ``output``: the result file written, or None; ``unfinished``: runs ended or never
    started. As a ``SystemExit`` it ends a script that does not catch it with status
    ``128 + signal`` (130 for Ctrl-C) and no traceback.
    """

    def __init__(self, signum: int, result: SweepResult, output: Path | None, unfinished: int) -> None:
        super().__init__(128 + signum)
        self.signal = signal.Signals(signum)
        self.result = result
        self.output = output
        self.unfinished = unfinished

    def __str__(self) -> str:
        finished = len(self.result.rows)
        text = (f"interrupted by {self.signal.name}: {finished} of {finished + self.unfinished} runs finished, "
                f"{self.unfinished} ended or not started")
        return text + (f"; rows of the finished runs written to {self.output}" if self.output is not None else "")


class StopRequest:
    """Within a ``with`` block, turns STOP_SIGNALS into a request to stop instead of an exception
    or the end of the process. ``signum`` is the first signal received (None before);
    ``fileno()`` becomes readable when one arrives, for waiting on it beside the runs.

    Handlers can only be set from the main thread; elsewhere the block changes nothing and the
    process keeps its own handling of these signals.
    """

    def __init__(self) -> None:
        self.signum: int | None = None
        self._previous: dict[int, object] = {}
        self._read_end, self._write_end = os.pipe()
        os.set_blocking(self._write_end, False)

    def fileno(self) -> int:
        return self._read_end

    @property
    def requested(self) -> bool:
        return self.signum is not None

    def take_signals(self) -> None:
        """Installs the handlers (again, after a library such as Ray replaced them)."""
        if threading.current_thread() is not threading.main_thread():
            return
        for signum in STOP_SIGNALS:
            previous = signal.signal(signum, self._note)
            self._previous.setdefault(signum, previous)

    def _note(self, signum: int, _: FrameType | None) -> None:
        if self.signum is None:
            self.signum = signum
        try:
            os.write(self._write_end, b"\0")
        except OSError:  # the pipe is full: a wake-up is pending anyway
            pass

    def __enter__(self) -> StopRequest:
        self.take_signals()
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 trace: TracebackType | None) -> None:
        for signum, previous in self._previous.items():
            signal.signal(signum, previous)  # type: ignore[arg-type]
        os.close(self._read_end)
        os.close(self._write_end)


def leave_stopping_to_the_sweep() -> None:
    """In a run's process: ignore STOP_SIGNALS, and end the process as soon as the sweep's
    process is gone (even one killed with SIGKILL), so that no run outlives the sweep."""
    for signum in STOP_SIGNALS:
        signal.signal(signum, signal.SIG_IGN)
    parent = multiprocessing.parent_process()
    if parent is None:
        return

    def end_with_parent() -> None:
        parent.join()
        os._exit(1)

    threading.Thread(target=end_with_parent, name="kestrix.sweep: ends with the sweep", daemon=True).start()
