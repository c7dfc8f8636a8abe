"""Ray backend: the same runs as tasks on a Ray cluster, one worker process per run.

Needs the optional extra ``kestrix[distributed]``. Without an address a local cluster with
``workers`` CPUs is started for the sweep and shut down after it; with one, the sweep joins
that cluster. Each task runs in a worker process that exits after the task (``max_calls=1``),
so runs never share the process-wide mock platform. On a stop request no further task starts
and the tasks in flight are cancelled.
"""

from __future__ import annotations

import time
from collections.abc import Callable, Sequence

from kestrix.sweep.interrupt import StopRequest
from kestrix.sweep.program import Program, execute
from kestrix.sweep.scenarios import Scenario

__all__ = ["RAY_MISSING", "run_ray"]

Record = dict[str, object]
RAY_MISSING = "the ray backend needs Ray: pip install 'kestrix[distributed]'"


def _import_ray():  # noqa: ANN202 - the module, when installed
    try:
        import ray
    except ImportError as error:
        raise RuntimeError(RAY_MISSING) from error
    return ray


def run_ray(program: Program, scenarios: Sequence[Scenario], workers: int, timeout_s: float,
            on_done: Callable[[int, Record], None], address: str | None = None,
            stop: StopRequest | None = None) -> None:
    """Runs every scenario as a Ray task and calls ``on_done(index, record)`` as each finishes.
    At most ``workers`` tasks are in flight, so a run's timeout counts from its start. Returns
    early, with the tasks in flight cancelled, once ``stop`` is requested."""
    ray = _import_ray()
    started_here = not ray.is_initialized()
    if started_here:
        if address is None:
            ray.init(num_cpus=workers, include_dashboard=False, log_to_driver=False, configure_logging=False)
        else:
            ray.init(address=address, log_to_driver=False, configure_logging=False)
        if stop is not None:
            stop.take_signals()  # ray.init sets a SIGTERM handler of its own
    task = ray.remote(num_cpus=1, max_calls=1, max_retries=0)(execute)
    waiting = list(enumerate(scenarios))
    waiting.reverse()
    in_flight: dict[object, tuple[int, float]] = {}
    try:
        while (waiting or in_flight) and not (stop is not None and stop.requested):
            while waiting and len(in_flight) < workers:
                index, scenario = waiting.pop()
                in_flight[task.remote(program, scenario)] = (index, time.perf_counter())
            nearest_deadline = min(began + timeout_s for _, began in in_flight.values()) - time.perf_counter()
            ready, _ = ray.wait(list(in_flight), num_returns=1, timeout=max(0.0, min(nearest_deadline, 1.0)))
            now = time.perf_counter()
            for ref in list(in_flight):
                index, began = in_flight[ref]
                if ref in ready:
                    del in_flight[ref]
                    on_done(index, _result(ray, ref, began))
                elif now - began > timeout_s:
                    del in_flight[ref]
                    ray.cancel(ref, force=True)
                    on_done(index, {"status": "timeout", "figures": {}, "wall_time_s": now - began,
                                    "error": f"no result after {timeout_s:g} s; task cancelled"})
    finally:
        for ref in in_flight:
            ray.cancel(ref, force=True)
        if started_here:
            ray.shutdown()


def _result(ray, ref: object, began: float) -> Record:  # noqa: ANN001 - the ray module
    try:
        record: Record = ray.get(ref)
        return record
    except Exception as error:  # the worker died: crashed row, the sweep goes on
        return {"status": "crashed", "figures": {}, "wall_time_s": time.perf_counter() - began,
                "error": f"{type(error).__name__}: {str(error).splitlines()[0] if str(error) else ''}"}
