#!/usr/bin/env bash
# Sanitizer builds (gcc) and their test runs:
#   build/asan  ASan + UBSan: every CTest test, then the whole pytest suite in an interpreter
#               with the sanitizer runtimes preloaded (the extensions are instrumented, the
#               interpreter is not)
#   build/tsan  TSan: the native suites that run threads
# Any finding aborts the process under test, so the run fails. `--asan` or `--tsan` runs one.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=(asan tsan)
case "${1:-}" in
  "") ;;
  --asan) jobs=(asan) ;;
  --tsan) jobs=(tsan) ;;
  *) echo "usage: $0 [--asan|--tsan]" >&2; exit 2 ;;
esac

bash scripts/bootstrap.sh
source scripts/venv.sh
parallel=$(nproc)

# configure <build dir> <sanitizers>: -O1 with line tables for the reports. -O1 is the level the
# sanitizers are documented for; against -O2 it takes a third less compile time (these two builds
# are most of a cold CI run) and still inlines enough to keep the instrumented tests quick.
configure() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
        -DKESTRIX_BUILD_TESTS=ON -DKESTRIX_BUILD_BENCHMARKS=OFF "-DKESTRIX_SANITIZE=$2" \
        -DPython_EXECUTABLE="$VIRTUAL_ENV/bin/python" >/dev/null
}

# Stacks of UBSan findings, and an abort on the first one (the build also sets
# -fno-sanitize-recover).
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Tests of what a cloud too large for memory does. Under ASan and TSan the throwing operator new
# cannot throw std::bad_alloc: the sanitizer reports the failed allocation and ends the process.
# These tests run in the normal build only.
out_of_memory_ctest='ACloudThatDoesNotFitInMemory'
out_of_memory_pytest='not does_not_fit_in_memory'

run_asan() {
  local build_dir=build/asan status=0
  configure "$build_dir" address,undefined
  cmake --build "$build_dir" --parallel "$parallel"
  echo "== ASan+UBSan: CTest"
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
    ctest --test-dir "$build_dir" --output-on-failure --parallel "$parallel" -E "$out_of_memory_ctest" || status=1
  echo "== ASan+UBSan: pytest"
  # The runtimes must come first in the interpreter's library list. Leak checking is off here:
  # CPython and numpy keep much of what they allocate until the process ends, by design, so
  # every run would end in a leak report about memory that is not ours. PYTHONMALLOC=malloc
  # hands Python's own allocations to ASan too, so a binding that keeps a pointer into a
  # freed Python buffer is caught.
  LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=0 PYTHONMALLOC=malloc \
  PYTHONPATH="$PWD/$build_dir/python" \
    python -m pytest -q -p no:cacheprovider -k "$out_of_memory_pytest" tests examples || status=1
  return "$status"
}

# Suites whose code runs on more than one thread: the localization worker, the mock platform
# under concurrent callers, threads on their own platforms, arena platforms read while the
# arena steps, the logging flusher beside the threads that log, the worker pool of the batches
# and the localization's fast mode, and that fast mode's cloud shared over the pool.
# Only the executables that hold them are built.
tsan_targets=(libtrq_localization_thread_tests libtrq_sim_platform_tests libtrq_logging_thread_tests libtrq_threads_tests)
tsan_tests='^(Localization|LocalizationManualTick|LocalizationFailures|PeriodicWorker|MockPlatformThreads|PlatformPortThreads|ArenaPlatformThreads|LoggingThreads|Threads/WorkerPoolTest|Granted/RefusedThreadTest|RefusedThread|WorkerPoolShape|FastModeThreads)\.'

run_tsan() {
  local build_dir=build/tsan
  configure "$build_dir" thread
  cmake --build "$build_dir" --parallel "$parallel" --target "${tsan_targets[@]}"
  echo "== TSan: CTest"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$build_dir" --output-on-failure --parallel "$parallel" --no-tests=error -R "$tsan_tests" -E "$out_of_memory_ctest"
}

status=0
for job in "${jobs[@]}"; do
  "run_$job" || status=1
done
exit "$status"
