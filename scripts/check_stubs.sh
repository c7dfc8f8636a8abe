#!/usr/bin/env bash
# Checks the type stubs of the extension modules against the built modules, and that the
# example programs and the guide's tutorial code pass `mypy --strict` against those stubs.
#   1. The committed stubs are what scripts/generate_stubs.sh makes from the built modules now:
#      it regenerates them into a scratch directory and shows the difference.
#   2. mypy.stubtest: every name, kind and runtime type agrees (scripts/stubtest-allowlist.txt
#      lists the two kinds of message that pybind11 and the generator cause and nothing else).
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

status=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== committed stubs against the built modules"
bash scripts/generate_stubs.sh "$scratch/generated" >/dev/null
committed=$(cd python && find kestrix -name '*.pyi' | sort)
generated=$(cd "$scratch/generated" && find kestrix -name '*.pyi' | sort)
if [[ "$committed" != "$generated" ]]; then
  diff <(echo "$committed") <(echo "$generated") | sed 's/^/  stub files: /' || true
  stubs_differ=1
else
  stubs_differ=0
  for stub in $committed; do
    diff -u --label "python/$stub (committed)" --label "$stub (generated)" "python/$stub" "$scratch/generated/$stub" || stubs_differ=1
  done
fi
if ((stubs_differ)); then
  echo "The committed stubs differ from the built modules. Regenerate and commit them:"
  echo "  bash scripts/generate_stubs.sh && git add python/kestrix"
  status=1
fi

echo "== stubtest"
# The modules with a stub: kestrix/<name>.pyi and kestrix/<name>/__init__.pyi. stubtest checks a
# submodule (kestrix.sim.mock) as part of its parent (naming both makes mypy see it twice).
mapfile -t modules < <(cd "$scratch/generated" &&
                       { find kestrix -mindepth 1 -maxdepth 1 -name '*.pyi'; find kestrix -mindepth 2 -maxdepth 2 -name '__init__.pyi'; } |
                       sed -e 's|/__init__.pyi$||' -e 's|\.pyi$||' -e 's|/|.|g' | sort)
# Run from a scratch directory: importing kestrix.tunekeep or kestrix.wheelsync may set up
# their log directory in the working directory.
(cd "$scratch" && PYTHONPATH="$package_root" python -m mypy.stubtest --concise \
   --allowlist "$repo/scripts/stubtest-allowlist.txt" "${modules[@]}") || status=1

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
