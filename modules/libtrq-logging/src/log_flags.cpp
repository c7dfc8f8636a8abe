/*
 * Fills the elapsed and source columns of each record from state shared with set-up and log(). The
 * elapsed column uses the time in start_time, and the source column uses the path log() stores in
 * a thread-local while the record is formatted.
 */
#include "log_flags.hpp"

#include <iterator>

#include "log_state.hpp"

namespace logging {
namespace {

constexpr std::size_t kSourceColumnWidth = 30;

}  // namespace

void detail::appendElapsed(std::chrono::nanoseconds elapsed, spdlog::memory_buf_t& dest) {
  // Integer division truncates toward zero, so 1,234,567,890 ns becomes 1234 ms and prints as "
  // 1.234s".
  const auto whole_ms = elapsed.count() / 1'000'000;
  fmt::format_to(std::back_inserter(dest), "{:>9.3f}s", static_cast<double>(whole_ms) / 1000.0);
}

void ElapsedTimeFormatter::format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) {
  // The acquire load pairs with set-up's release store, so value is read only after it is written.
  // Before that, a zero of the same width keeps the columns aligned.
  if (!detail::start_time.taken.load(std::memory_order_acquire)) {
    constexpr std::string_view kNotStarted = "    0.000s";
    dest.append(kNotStarted.data(), kNotStarted.data() + kNotStarted.size());
    return;
  }
  detail::appendElapsed(std::chrono::steady_clock::now() - detail::start_time.value, dest);
}

std::unique_ptr<spdlog::custom_flag_formatter> ElapsedTimeFormatter::clone() const {
  return std::make_unique<ElapsedTimeFormatter>();
}

void SourceFileFormatter::format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) {
  const std::size_t begin = dest.size();
  const char* source_file = detail::current_source_file;
  if (source_file != nullptr && source_file[0] != '\0') {
    shortenSourcePath(source_file, dest);
  }
  // Pads to 30 characters, but a longer tag is never cut.
  for (std::size_t written = dest.size() - begin; written < kSourceColumnWidth; ++written) {
    dest.push_back(' ');
  }
}

std::unique_ptr<spdlog::custom_flag_formatter> SourceFileFormatter::clone() const {
  return std::make_unique<SourceFileFormatter>();
}

}  // namespace logging
