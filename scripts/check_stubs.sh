#!/usr/bin/env bash
# Checks the type stubs of the extension modules against the built modules, and that the
# example programs and the guide's tutorial code pass `mypy --strict` against those stubs.
#   1. mypy.stubtest: every name, kind and runtime type agrees (scripts/stubtest-allowlist.txt
#      lists the one kind of message that pybind11 causes and nothing else).
#   2. pybind11-stubgen regenerates stubs from the built modules; scripts/compare_stubs.py
#      requires the same overloads, parameter names, defaults and docstrings as ours.
#   3. mypy --strict over examples/ and docs/guide/*.py, whatever of them exists. The package's
#      own Python modules they import are type-checked for their use, not reported on.
# Builds the modules first (quick when they are up to date).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh >/dev/null
source scripts/venv.sh
build_dir=${KESTRIX_BUILD_DIR:-build/dev}
repo=$PWD
package_root="$repo/$build_dir/python"
# stubtest checks kestrix.sim.mock as part of kestrix.sim (naming both makes mypy see it twice).
modules=(kestrix.foundation kestrix.odometry kestrix.map kestrix.kinematics kestrix.hal
         kestrix.sim kestrix.localization kestrix.wheelsync kestrix.tunekeep)

status=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== stubtest"
# Run from a scratch directory: importing kestrix.tunekeep or kestrix.wheelsync may set up
# their log directory in the working directory.
(cd "$scratch" && PYTHONPATH="$package_root" python -m mypy.stubtest --concise \
   --allowlist "$repo/scripts/stubtest-allowlist.txt" "${modules[@]}") || status=1

echo "== stubs against pybind11-stubgen"
for module in "${modules[@]}"; do
  # Its notes on default values it cannot spell are noise here; shown only when it fails.
  (cd "$scratch" && PYTHONPATH="$package_root" pybind11-stubgen -o "$scratch/generated" "$module" \
     >"$scratch/stubgen.log" 2>&1) || { cat "$scratch/stubgen.log"; status=1; }
done
python scripts/compare_stubs.py "$scratch/generated" python "${modules[@]}" kestrix.sim.mock || status=1

echo "== mypy --strict on examples and the guide's code"
shopt -s nullglob
typed_sources=(examples docs/guide/*.py)
[[ -d examples ]] || typed_sources=("${typed_sources[@]:1}")
if ((${#typed_sources[@]})); then
  MYPYPATH="$PWD/python" python -m mypy --strict --no-incremental --follow-imports=silent "${typed_sources[@]}" || status=1
else
  echo "nothing to check yet"
fi
exit "$status"
