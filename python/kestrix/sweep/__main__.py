"""Command line of kestrix.sweep: python -m kestrix.sweep PROGRAM SCENARIOS [options]."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

from kestrix.sweep import (BACKENDS, ProgramError, ScenarioError, SweepInterrupted, SweepResult, load_scenarios,
                           run_sweep, with_seeds)

EPILOG = """\
PROGRAM names a function run(scenario) -> {figure: number}, as 'package.module:function' or
'path/to/file.py:function'. It sets the simulated robot up from the scenario (scenario.scene,
scenario.start_x_cm / start_y_cm / start_theta_rad, scenario.seed, scenario.params), drives it,
for example with kestrix.testing.LockstepRunner, and returns the figures of its scoring function.

SCENARIOS is a CSV file (UTF-8) with a header row; columns: name, scene, start_x_cm,
start_y_cm, start_theta_rad, seed, and param.<name> for each parameter. scene is a map file
relative to the CSV file's folder, and must lie in that folder or below it, symbolic links
followed: paths that lead elsewhere (absolute, '..', links) are refused unless
--allow-outside-scenes is given. An unknown or doubled column, a bad value or a file without
rows stops the sweep before any run, naming the file, the row and the field; so does an
output file that cannot be written.

Every run has its own process. A run that raises, outlives --timeout or kills its process is a
failed row with its seed; the exit status is 1 when any run failed. Rerunning a row with the
same seed gives the same figures. Figures named like a column of the output (name, seed,
status, error, param.<name>, ...) make their run fail. Rows are kept on disk as the runs finish
(.OUTPUT.<random>.partial beside OUTPUT) and OUTPUT appears when the sweep ends.

Ctrl-C (SIGINT), SIGTERM or SIGHUP stop the sweep: no further run starts, the running ones
are ended, the finished rows are written to OUTPUT and the summary printed; the exit status
is 128 + the signal's number (130 for Ctrl-C).

example (from the source tree; the scene of row 'short' is a map file beside the CSV file):
  python -m kestrix.sweep examples/sweep/wall_stop.py:evaluate examples/sweep/scenarios.csv --repeat 3 -o sweep_out/wall_stop.csv
"""


def parse_arguments(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python -m kestrix.sweep",
        description="Evaluate a robot program over a table of scenarios, one process per run; "
                    "write one CSV row per run and print a summary.",
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("program", help="the run function: 'module:function' or 'file.py:function'")
    parser.add_argument("scenarios", help="scenario CSV file")
    parser.add_argument("-o", "--output", default="sweep_results.csv",
                        help="result CSV file (default: %(default)s)")
    parser.add_argument("-j", "--workers", type=int, default=None,
                        help="runs at a time (default: one per core; with ray: CPUs of the local cluster)")
    parser.add_argument("--timeout", type=float, default=600.0, metavar="SECONDS",
                        help="wall-clock limit of one run (default: %(default)s)")
    parser.add_argument("--repeat", type=int, default=1, metavar="N",
                        help="run every row N times with seeds seed, seed+1, ... (default: 1)")
    parser.add_argument("--backend", choices=BACKENDS, default="local",
                        help="local process pool or a Ray cluster (extra kestrix[distributed])")
    parser.add_argument("--ray-address", default=None,
                        help="address of a running Ray cluster (default: start a local one)")
    parser.add_argument("--no-progress", action="store_true", help="no progress bar")
    parser.add_argument("--allow-outside-scenes", action="store_true",
                        help="accept scene paths outside the scenario file's folder (absolute, '..', links "
                             "leading out); use it only for scenario files you trust")
    return parser.parse_args(argv)


def _report(result: SweepResult, written: Path | None) -> None:
    print(result.summary())
    print(f"rows written to {written}" if written is not None else "no run finished: no rows written")


def main(argv: list[str] | None = None) -> int:
    arguments = parse_arguments(argv)
    try:
        if Path(arguments.output).resolve() == Path(arguments.scenarios).resolve():
            raise ValueError(f"the output {arguments.output!r} is the scenario file; give another -o")
        scenarios = with_seeds(load_scenarios(arguments.scenarios, allow_outside_scenes=arguments.allow_outside_scenes),
                               arguments.repeat)
        result = run_sweep(arguments.program, scenarios, workers=arguments.workers, timeout_s=arguments.timeout,
                           backend=arguments.backend, ray_address=arguments.ray_address,
                           progress=not arguments.no_progress, output=arguments.output)
    except SweepInterrupted as interrupted:
        _report(interrupted.result, interrupted.output)
        return int(interrupted.code)  # type: ignore[arg-type]
    except KeyboardInterrupt:  # Ctrl-C before the first run started: nothing to write
        print("kestrix.sweep: interrupted before the first run", file=sys.stderr)
        return 130
    except (ScenarioError, ProgramError, ValueError, OSError, RuntimeError) as error:
        print(f"kestrix.sweep: error: {error}", *getattr(error, "__notes__", ()), sep="\n", file=sys.stderr)
        return 2
    _report(result, Path(arguments.output))
    return 1 if result.failed else 0


if __name__ == "__main__":
    sys.exit(main())
