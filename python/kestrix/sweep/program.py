"""The robot program of a sweep and what one run of it does inside its process.

A program is a function ``run(scenario) -> Mapping[str, float]``: it sets the simulated robot up
from the scenario (scene, start pose, parameters), drives it (for example with
``kestrix.testing.LockstepRunner``) and returns the outcome figures of its scoring function.
It is named by a callable or by a reference ``"package.module:function"`` or
``"path/to/file.py:function"``.
"""

from __future__ import annotations

import contextlib
import importlib
import importlib.util
import numbers
import random
import sys
import time
import traceback
from collections.abc import Callable, Iterator, Mapping
from pathlib import Path
from typing import Union

from kestrix.sweep.results import check_figure_names
from kestrix.sweep.scenarios import Scenario

__all__ = ["Program", "ProgramError", "execute", "resolve"]

Program = Union[Callable[[Scenario], Mapping[str, float]], str]
_SWEEP_FOLDER = Path(__file__).resolve().parent


class ProgramError(ValueError):
    """A program reference that does not name a callable."""


def _load_file(path: Path) -> object:
    name = f"kestrix_sweep_program_{abs(hash(str(path.resolve())))}"
    if name in sys.modules:
        return sys.modules[name]
    module_spec = importlib.util.spec_from_file_location(name, path)
    if module_spec is None or module_spec.loader is None:
        raise ProgramError(f"program file {str(path)!r} cannot be loaded")
    module = importlib.util.module_from_spec(module_spec)
    sys.modules[name] = module
    module_spec.loader.exec_module(module)
    return module


def resolve(program: Program) -> Callable[[Scenario], Mapping[str, float]]:
    """The callable a program reference names; ``ProgramError`` when it names none."""
    if callable(program):
        return program
    if not isinstance(program, str) or ":" not in program:
        raise ProgramError(f"program {program!r}: expected 'module:function' or 'file.py:function'")
    where, _, attribute = program.rpartition(":")
    try:
        module = _load_file(Path(where)) if where.endswith(".py") else importlib.import_module(where)
    except (ImportError, OSError) as error:
        raise ProgramError(f"program {program!r}: {error}") from error
    function = getattr(module, attribute, None)
    if not callable(function):
        raise ProgramError(f"program {program!r}: {where} has no function {attribute!r}")
    return function


def _figures(result: object) -> dict[str, float]:
    if not isinstance(result, Mapping):
        raise TypeError(f"the program returned {type(result).__name__}, expected a mapping of named numbers")
    figures = {}
    for key, value in result.items():
        if not isinstance(key, str) or not isinstance(value, numbers.Real):
            raise TypeError(f"the program returned {key!r}: {value!r}; figures are named real numbers")
        figures[key] = float(value)
    check_figure_names(figures)
    return figures


def _seed_global_generators(seed: int) -> None:
    random.seed(seed)
    numpy = sys.modules.get("numpy")
    if numpy is not None:
        numpy.random.seed(seed)


def execute(program: Program, scenario: Scenario) -> dict[str, object]:
    """Runs the program on one scenario in this process and never raises: the record holds
    ``status`` ("ok" or "error"), ``figures``, ``error`` and ``wall_time_s``. Python's and
    numpy's global generators are seeded with the scenario's seed first."""
    began = time.perf_counter()
    try:
        function = resolve(program)
        _seed_global_generators(scenario.seed)
        with _imperfect_platform(scenario):
            figures = _figures(function(scenario))
        return {"status": "ok", "figures": figures, "error": "", "wall_time_s": time.perf_counter() - began}
    except BaseException as error:  # a failing run is a row, whatever it raised
        message = f"{type(error).__name__}: {error}{_where(error)}"
        return {"status": "error", "figures": {}, "error": message, "wall_time_s": time.perf_counter() - began}


@contextlib.contextmanager
def _imperfect_platform(scenario: Scenario) -> Iterator[None]:
    """The process-wide mock platform made imperfect as the scenario says, seeded with its
    seed, for the run; ideal again afterwards. Nothing happens for a scenario without them."""
    if not scenario.imperfect:
        yield
        return
    from kestrix import sim
    from kestrix.sweep.imperfect import imperfections_of
    sim.mock.set_imperfections(imperfections_of(scenario.imperfect), scenario.seed)
    try:
        yield
    finally:
        sim.mock.set_imperfections(sim.Imperfections.ideal())


def _where(error: BaseException) -> str:
    """" (at file.py:line)" of the innermost frame outside the sweep's own modules, which only
    check what the program returned; empty when the error comes from those checks."""
    frames = [frame for frame in traceback.extract_tb(error.__traceback__)
              if Path(frame.filename).resolve().parent != _SWEEP_FOLDER]
    return f" (at {Path(frames[-1].filename).name}:{frames[-1].lineno})" if frames else ""
