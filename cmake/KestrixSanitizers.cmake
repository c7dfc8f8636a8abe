# Sanitizer and fuzzing builds. Flags apply to every target of the build, so the static
# libraries, the extensions and the tests are all instrumented alike.
#
# KESTRIX_SANITIZE=address,undefined  ASan + UBSan (the extensions then need the runtimes
#                                     preloaded into the interpreter, see scripts/sanitize.sh)
# KESTRIX_SANITIZE=thread             TSan
# KESTRIX_BUILD_FUZZERS=ON            clang only: coverage for libFuzzer plus ASan + UBSan, and
#                                     the fuzz targets of fuzz/

set(KESTRIX_SANITIZE "" CACHE STRING "Sanitizers for every target: empty, 'address,undefined' or 'thread'")
set_property(CACHE KESTRIX_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")
option(KESTRIX_BUILD_FUZZERS "Build the libFuzzer targets of fuzz/ (clang only)" OFF)

# Findings abort instead of printing and carrying on, so a test or a fuzz run fails on them;
# frame pointers keep the reports' stacks whole.
set(kestrix_sanitizer_common_flags -fno-sanitize-recover=all -fno-omit-frame-pointer)

if(KESTRIX_SANITIZE)
  if(NOT KESTRIX_SANITIZE MATCHES "^(address,undefined|thread)$")
    message(FATAL_ERROR "KESTRIX_SANITIZE='${KESTRIX_SANITIZE}': use 'address,undefined' or 'thread'")
  endif()
  if(KESTRIX_BUILD_FUZZERS)
    message(FATAL_ERROR "KESTRIX_SANITIZE and KESTRIX_BUILD_FUZZERS are separate builds")
  endif()
  add_compile_options(-fsanitize=${KESTRIX_SANITIZE} ${kestrix_sanitizer_common_flags})
  add_link_options(-fsanitize=${KESTRIX_SANITIZE})
  if(KESTRIX_SANITIZE STREQUAL "thread")
    add_compile_options(-include "${CMAKE_CURRENT_LIST_DIR}/tsan_timed_locks.hpp")
  endif()
endif()

if(KESTRIX_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KESTRIX_BUILD_FUZZERS needs clang (libFuzzer), not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  # The libraries get the coverage hooks; only the fuzz executables link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined ${kestrix_sanitizer_common_flags})
  add_link_options(-fsanitize=address,undefined)
endif()
