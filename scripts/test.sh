#!/usr/bin/env bash
# Sets the machine up, builds the native core with its tests, and runs every test:
# GoogleTest suites through CTest, then the Python surface with pytest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
source scripts/venv.sh
build_dir=${KESTRIX_BUILD_DIR:-build/dev}

status=0
echo "== CTest"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" || status=1
echo "== pytest"
PYTHONPATH="$PWD/$build_dir/python" python -m pytest -q -p no:cacheprovider tests examples || status=1
exit "$status"
