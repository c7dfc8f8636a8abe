#!/usr/bin/env bash
# Sets the machine up, builds, and runs the demo: calibrate, follow the tape loop of
# scenes/line_course.ftmap, localize, report the error and draw demo_out/demo_run.png.
# Extra arguments go to the demo (python -m kestrix.demo --help).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
PYTHONPATH="$PWD/${KESTRIX_BUILD_DIR:-build/dev}/python" \
  python3 -m kestrix.demo --scene scenes/line_course.ftmap --workdir demo_out "$@"
