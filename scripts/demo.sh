#!/usr/bin/env bash
# Sets the machine up with the build tools only, installs kestrix with its demo extra into the
# project's virtual environment (a wheel build: no tests, no benchmarks) and runs the demo as a
# user does: python -m kestrix.demo. Extra arguments go to the demo (python -m kestrix.demo
# --help); its calibration file, log, recording and picture land in demo_out/. The developer
# tools (tests, stub checks, benchmarks) come with scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh build
source scripts/venv.sh

# The build folder stays in the tree (git-ignored), so a second run rebuilds only what changed.
echo "demo: building and installing kestrix[demo] into $VIRTUAL_ENV (pip; [done/total] per compile step, later runs only redo what changed)"
python -m pip install --no-build-isolation --disable-pip-version-check \
  --config-settings=build-dir="build/wheel-{wheel_tag}" --verbose ".[demo]"
echo "demo: python -m kestrix.demo --workdir demo_out $*"
python -m kestrix.demo --workdir demo_out "$@"
