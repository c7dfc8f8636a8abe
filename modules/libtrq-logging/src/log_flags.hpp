#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/pattern_formatter.h>

/// The two custom columns of a log record: time since set-up (flag 'E') and a short tag of
/// the source file that wrote the record (flag '*').
namespace logging {

/// Seconds since logging was set up, "{:>9.3f}s", milliseconds truncated.
class ElapsedTimeFormatter final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm& time, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<custom_flag_formatter> clone() const override;
};

/// Tag of the record's source file, padded with spaces to 30 characters and never cut.
class SourceFileFormatter final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm& time, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<custom_flag_formatter> clone() const override;
};

/// Appends the short tag of `source_path`, e.g. "o.stm32_odometry".
void shortenSourcePath(const char* source_path, spdlog::memory_buf_t& dest);

/// `source_path` with '/' separators, relative to the repository root when below it
/// (null counts as empty).
std::string displayPath(const char* source_path);

/// Nearest ancestor of the working directory holding a ".git" entry, '/'-separated.
std::optional<std::string> findRepositoryRoot();

namespace detail {

/// The elapsed column for a given elapsed time.
void appendElapsed(std::chrono::nanoseconds elapsed, spdlog::memory_buf_t& dest);

/// displayPath against an explicit repository root instead of the cached one.
std::string displayPathUnder(const char* source_path, const std::optional<std::string>& root);

/// The tag of a path already in display form.
void appendSourceTag(std::string_view display_path, spdlog::memory_buf_t& dest);

}  // namespace detail
}  // namespace logging
