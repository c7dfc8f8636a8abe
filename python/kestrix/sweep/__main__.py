"""Command line of kestrix.sweep: python -m kestrix.sweep PROGRAM SCENARIOS [options]."""

from __future__ import annotations

import argparse
import sys

from kestrix.sweep import BACKENDS, ProgramError, ScenarioError, load_scenarios, run_sweep, with_seeds

EPILOG = """\
PROGRAM names a function run(scenario) -> {figure: number}, as 'package.module:function' or
'path/to/file.py:function'. It sets the simulated robot up from the scenario (scenario.scene,
scenario.start_x_cm / start_y_cm / start_theta_rad, scenario.seed, scenario.params), drives it,
for example with kestrix.testing.LockstepRunner, and returns the figures of its scoring function.

SCENARIOS is a CSV file with a header row; columns: name, scene (map file, relative to the CSV
file), start_x_cm, start_y_cm, start_theta_rad, seed, and param.<name> for each parameter. An
unknown column or a bad value stops the sweep before any run, naming the row and the field.

Every run has its own process. A run that raises, outlives --timeout or kills its process is a
failed row with its seed; the exit status is 1 when any run failed. Rerunning a row with the
same seed gives the same figures.

example:
  python -m kestrix.sweep examples/tune.py:evaluate scenarios.csv --repeat 20 -o out/sweep.csv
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
    return parser.parse_args(argv)


def main(argv: list[str] | None = None) -> int:
    arguments = parse_arguments(argv)
    try:
        scenarios = with_seeds(load_scenarios(arguments.scenarios), arguments.repeat)
        result = run_sweep(arguments.program, scenarios, workers=arguments.workers, timeout_s=arguments.timeout,
                           backend=arguments.backend, ray_address=arguments.ray_address,
                           progress=not arguments.no_progress)
    except (ScenarioError, ProgramError, ValueError, OSError, RuntimeError) as error:
        print(f"kestrix.sweep: error: {error}", file=sys.stderr)
        return 2
    path = result.write_csv(arguments.output)
    print(result.summary())
    print(f"rows written to {path}")
    return 1 if result.failed else 0


if __name__ == "__main__":
    sys.exit(main())
