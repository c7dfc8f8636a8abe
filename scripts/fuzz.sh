#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, ASan + UBSan) into build/fuzz and runs them.
#
#   scripts/fuzz.sh --smoke                  each target ${KESTRIX_FUZZ_SMOKE_SECONDS:-30} s from
#                                            its committed seeds, with the fixed random seed
#                                            ${KESTRIX_FUZZ_SMOKE_SEED:-1} (CI)
#   scripts/fuzz.sh --minutes N [--parallel P] [target ...]
#                                            long runs, P at a time (default 1); the corpus grows
#                                            in build/fuzz-runs/corpus/<target> across runs
#
# Targets: map_parse calibration_read calibration_store turn_axis (default: all). An input that
# breaks a target is saved as build/fuzz-runs/findings/<target>/crash-* (or leak-, timeout-,
# oom-) and makes the script fail; rerun one with build/fuzz/fuzz/<target>_fuzzer <file>.
# The summary gives per target: executions, coverage (edges), features, corpus size, findings.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 --smoke | --minutes N [--parallel P] [target ...]" >&2; exit 2; }

mode="" minutes=0 parallel=1 targets=()
while (($#)); do
  case "$1" in
    --smoke) mode=smoke ;;
    --minutes) mode=long; minutes=${2:-}; shift ;;
    --parallel) parallel=${2:-}; shift ;;
    -*) usage ;;
    *) targets+=("$1") ;;
  esac
  shift
done
[[ -n $mode ]] || usage
[[ $minutes =~ ^[0-9]+$ && $parallel =~ ^[1-9][0-9]*$ ]] || usage
((${#targets[@]})) || targets=(map_parse calibration_read calibration_store turn_axis)

declare -A dictionary=([map_parse]=map_parse [calibration_read]=calibration [calibration_store]=calibration
                       [turn_axis]=turn_axis)
# Extra seed folders beside fuzz/corpus/<target>: the map files shipped with the project.
declare -A extra_seeds=([map_parse]=scenes)
for target in "${targets[@]}"; do
  [[ -n ${dictionary[$target]:-} ]] || { echo "fuzz: unknown target '$target'" >&2; usage; }
done

bash scripts/bootstrap.sh
source scripts/venv.sh

build_dir=build/fuzz
runs_dir=$PWD/build/fuzz-runs
echo "fuzz: building the targets in $build_dir (clang-14)"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRIX_BUILD_TESTS=OFF -DKESTRIX_BUILD_BENCHMARKS=OFF -DKESTRIX_BUILD_FUZZERS=ON \
  -DPython_EXECUTABLE="$VIRTUAL_ENV/bin/python" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target "${targets[@]/%/_fuzzer}"

# The calibration targets write (and flush to disk) the store's file for every input, in a
# temporary directory: on a memory file system the flush costs nothing.
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then
  export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14

# run_target <target> <seconds>: one libFuzzer run; its log goes to $runs_dir/logs/<target>.log.
run_target() {
  local target=$1 seconds=$2 corpus seed
  # The smoke run of CI mutates with a fixed seed from the committed seeds alone, so a slower
  # machine runs a prefix of the same inputs and a pass here means a pass there; long runs
  # explore with a fresh seed each time.
  if [[ $mode == smoke ]]; then
    corpus=$runs_dir/smoke-corpus/$target
    rm -rf "$corpus"
    seed=${KESTRIX_FUZZ_SMOKE_SEED:-1}
  else
    corpus=$runs_dir/corpus/$target
    seed=0
  fi
  mkdir -p "$corpus" "$runs_dir/findings/$target" "$runs_dir/logs"
  # Absolute paths throughout: the calibration targets change their working directory.
  local seeds=("$PWD/fuzz/corpus/$target")
  [[ -z ${extra_seeds[$target]:-} ]] || seeds+=("$PWD/${extra_seeds[$target]}")
  # New inputs go to the first folder only; the committed seeds stay as they are. -timeout
  # turns an input that runs for a minute into a finding (a hang): inputs take milliseconds,
  # and the margin keeps a busy machine's pauses from passing for hangs.
  local status=0
  "$build_dir/fuzz/${target}_fuzzer" -max_total_time="$seconds" -seed="$seed" -timeout=60 -print_final_stats=1 \
    -dict="$PWD/fuzz/${dictionary[$target]}.dict" -artifact_prefix="$runs_dir/findings/$target/" \
    "$corpus" "${seeds[@]}" >"$runs_dir/logs/$target.log" 2>&1 || status=$?
  echo "$status" >"$runs_dir/logs/$target.status"
}

# summarize <target> <exit status>: one line of figures from the run's log.
summarize() {
  local target=$1 status=$2 log=$runs_dir/logs/$1.log last
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  local cov ft corp execs findings
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  corp=$(sed -nE 's/.* corp: ([0-9]+\/[0-9]+[a-zA-Z]*).*/\1/p' <<<"$last")
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log")
  findings=$(find "$runs_dir/findings/$target" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
                  -o -name 'oom-*' \) | wc -l)
  printf '%-18s %-6s executions %-10s cov %-6s ft %-7s corpus %-12s findings %s\n' \
    "$target" "$( ((status == 0)) && echo ok || echo FAILED)" "${execs:-?}" "${cov:-?}" "${ft:-?}" \
    "${corp:-?}" "$findings"
  if ((status != 0)); then
    echo "---- $log (end)"
    tail -40 "$log"
  fi
}

seconds=$([[ $mode == smoke ]] && echo "${KESTRIX_FUZZ_SMOKE_SECONDS:-30}" || echo $((minutes * 60)))
echo "fuzz: ${#targets[@]} target(s), $seconds s each, $parallel at a time"
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do
    sleep 1
  done
  run_target "$target" "$seconds" &
done
wait
status=0
for target in "${targets[@]}"; do
  target_status=$(cat "$runs_dir/logs/$target.status")
  ((target_status == 0)) || status=1
  summarize "$target" "$target_status"
done
exit "$status"
