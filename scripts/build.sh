#!/usr/bin/env bash
# Sets the machine up and builds the native core with its tests and benchmarks into
# ${KESTRIX_BUILD_DIR:-build/dev}; the importable package tree is <build dir>/python.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
source scripts/venv.sh

build_dir=${KESTRIX_BUILD_DIR:-build/dev}
echo "build: configuring $build_dir (CMake, tests and benchmarks on, warnings are errors)"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRIX_BUILD_TESTS=ON \
      -DKESTRIX_BUILD_BENCHMARKS=ON -DKESTRIX_WARNINGS_AS_ERRORS=ON -DPython_EXECUTABLE="$VIRTUAL_ENV/bin/python" >/dev/null
echo "build: compiling $build_dir with $(nproc) jobs ([done/total] per step; the first build takes a while, later ones only redo what changed)"
cmake --build "$build_dir" --parallel "$(nproc)"
