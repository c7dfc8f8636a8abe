#!/usr/bin/env bash
# Sets the machine up and builds the native core with its tests and benchmarks into
# ${KESTRIX_BUILD_DIR:-build/dev}; the importable package tree is <build dir>/python.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh

build_dir=${KESTRIX_BUILD_DIR:-build/dev}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRIX_BUILD_TESTS=ON \
      -DKESTRIX_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
