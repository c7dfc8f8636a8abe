#!/usr/bin/env bash
# Sets the machine up, builds the native core with its tests, and runs every test:
# GoogleTest suites through CTest, then the Python surface with pytest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh

build_dir=${KESTRIX_BUILD_DIR:-build/dev}
jobs=$(nproc)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRIX_BUILD_TESTS=ON \
      -DKESTRIX_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build_dir" --parallel "$jobs"

status=0
echo "== CTest"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" || status=1
echo "== pytest"
PYTHONPATH="$PWD/$build_dir/python" python3 -m pytest -q -p no:cacheprovider tests || status=1
exit "$status"
