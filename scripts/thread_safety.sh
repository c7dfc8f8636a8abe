#!/usr/bin/env bash
# Builds the native libraries with clang-14 and -Wthread-safety -Werror into build/thread-safety:
# the compiler checks that every member marked LIBTRQ_GUARDED_BY is touched only with its mutex
# held and every function marked LIBTRQ_REQUIRES is called so (libtrq/threads/thread_annotations.hpp).
# Libraries only: the bindings, tests and benchmarks add no annotated members.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
source scripts/venv.sh

# The check must be able to fail: a guarded member touched without its mutex is refused.
probe=$(mktemp --suffix=.cpp)
trap 'rm -f "$probe"' EXIT
cat > "$probe" <<'CPP'
#include "libtrq/threads/thread_annotations.hpp"
struct Counter {
  libtrq::threads::Mutex mutex;
  int value LIBTRQ_GUARDED_BY(mutex) = 0;
  void bump() { ++value; }
};
int main() { Counter counter; counter.bump(); }
CPP
if clang++-14 -std=c++20 -fsyntax-only -Wthread-safety -Werror -Imodules/libtrq-contracts/include "$probe" 2>/dev/null; then
  echo "thread safety: clang let a guarded member be written without its mutex; the analysis is not in effect" >&2
  exit 1
fi

build_dir=${KESTRIX_THREAD_SAFETY_BUILD_DIR:-build/thread-safety}
libraries=(libtrq_contracts libtrq_logging libtrq_sim libtrq_localization libtrq_tunekeep libtrq_odometry_stm32)
echo "thread safety: configuring $build_dir (clang-14, -Wthread-safety -Werror)"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKESTRIX_BUILD_TESTS=OFF -DKESTRIX_BUILD_BENCHMARKS=OFF -DKESTRIX_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_CXX_FLAGS="-Wthread-safety" -DPython_EXECUTABLE="$VIRTUAL_ENV/bin/python" >/dev/null
start=$SECONDS
cmake --build "$build_dir" --parallel "$(nproc)" --target "${libraries[@]}"
echo "thread safety: ${#libraries[@]} libraries checked in $((SECONDS - start)) s"
