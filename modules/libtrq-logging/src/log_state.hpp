#pragma once

#include <atomic>
#include <chrono>

// State of this copy of the facility read by the record columns.
namespace logging::detail {

struct StartTime {
  std::chrono::steady_clock::time_point value{};
  std::atomic<bool> taken{false};  ///< set after `value` is written
};

extern StartTime start_time;

/// Source file of the record the calling thread is emitting; "" when none.
extern thread_local const char* current_source_file;

}  // namespace logging::detail
