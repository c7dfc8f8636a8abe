#!/usr/bin/env bash
# Proves that the wheel is self-contained: builds it (pip wheel), lets auditwheel copy the
# shared libraries outside the manylinux policy (yaml-cpp) into it, checks the result with
# auditwheel show, then installs it into a fresh virtual environment outside the source tree
# and runs scripts/wheel_smoke.py and the demo there.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
source scripts/venv.sh

out=$PWD/build/wheel-check
rm -rf "$out"
mkdir -p "$out/run"

echo "check_wheel: building the wheel (pip wheel; [done/total] per compile step)"
python -m pip wheel --no-build-isolation --no-deps --disable-pip-version-check --verbose \
  --config-settings=build-dir="build/wheel-{wheel_tag}" --wheel-dir "$out/built" .
built=$(echo "$out"/built/kestrix-*.whl)

echo "check_wheel: auditwheel repair $(basename "$built")"
auditwheel repair --wheel-dir "$out/repaired" "$built"
wheel=$(echo "$out"/repaired/kestrix-*.whl)

echo "check_wheel: auditwheel show $(basename "$wheel")"
auditwheel show "$wheel" | tee "$out/show.txt"
if [[ $(basename "$wheel") != *manylinux_* ]] || ! tr -s ' \n' ' ' <"$out/show.txt" | grep -q 'platform tag: "manylinux_'; then
  echo "check_wheel: FAILED: $(basename "$wheel") is not a self-contained manylinux wheel" >&2
  exit 1
fi

echo "check_wheel: installing the wheel with its demo extra into a fresh virtual environment"
python -m venv "$out/venv"
"$out/venv/bin/python" -m pip install --quiet --disable-pip-version-check "$wheel[demo]"

echo "check_wheel: smoke run from $out/run"
cd "$out/run"
"$out/venv/bin/python" "$OLDPWD/scripts/wheel_smoke.py" "$wheel"
echo "check_wheel: python -m kestrix.demo (no arguments) from the installed wheel"
"$out/venv/bin/python" -m kestrix.demo
echo "check_wheel: passed"
