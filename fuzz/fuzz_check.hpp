#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property of the code under test: report where and abort, which libFuzzer records
// as a crash with the input that caused it. Unlike assert, never compiled out.
#define FUZZ_CHECK(condition)                                                             \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (false)
