#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

/// Library logging: a cheap level check, a call that writes one formatted record tagged with
/// its source file, and a lazy one-time set-up of the console and the rotating log file
/// ".kestrix/logs/libtrq.log". Every deliverable that links this library keeps its own copy
/// of all state (logger, flusher thread, rotation count).
namespace logging {

/// Severity of a record; values outside TRACE..OFF are written as INFO.
enum class LogLevel : std::int32_t {
  TRACE = 0,
  DEBUG = 1,
  INFO = 2,
  WARN = 3,
  ERROR = 4,
  CRITICAL = 5,
  OFF = 6,
};

/// True when a record of `level` from `source_file` (the caller's compile-time path) would be
/// written. Sets logging up on first use; a failed set-up throws out of this first call.
bool shouldLog(LogLevel level, const char* source_file);

/// Writes `message` verbatim (braces are not interpreted). Does not test the threshold:
/// callers test shouldLog with the same level and file first.
void log(LogLevel level, const char* source_file, std::string_view message);

/// Formats with "{}" placeholders and writes, only when shouldLog says the record is wanted.
template <typename... Args>
void logFormatted(LogLevel level, const char* source_file, fmt::format_string<Args...> format,
                  Args&&... args) {
  if (!shouldLog(level, source_file)) {
    return;
  }
  log(level, source_file, fmt::format(format, std::forward<Args>(args)...));
}

/// Sets logging up unless already done: creates ".kestrix/logs" under the working directory,
/// the console and rotating file sinks, the default logger "core" and the 3 s flusher. Runs at
/// most once per copy; a failure (std::filesystem::filesystem_error, spdlog::spdlog_ex) is
/// thrown to this first caller only, and later records go to the console.
void initialize();

/// Threshold for every source file whose base name is `file_name` (e.g. "stm32_odometry.cpp").
void setFileThreshold(std::string_view file_name, LogLevel threshold);

/// Threshold for source paths containing `fragment`, consulted in the order added and only
/// when no per-file threshold applies.
void addFragmentThreshold(std::string_view fragment, LogLevel threshold);

}  // namespace logging
