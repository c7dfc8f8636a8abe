#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

// Waits up to 20 s for `done`. A hang would block the whole test run (even the future's own
// destructor waits), so it aborts the test process instead, with `what` on stderr.
inline void finishOrAbort(std::future<void>& done, const char* what) {
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fprintf(stderr, "hung: %s\n", what);
    std::fflush(stderr);
    std::abort();
  }
  done.get();
}
