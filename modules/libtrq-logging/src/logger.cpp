/*
 * Implements the facility on top of spdlog. A once-only set-up installs a default logger whose
 * console and rotating-file sinks share one pattern, and a mutex-guarded table maps each source
 * path to a threshold. Both shouldLog and log trigger set-up first. Callers test shouldLog and
 * then call log, which parks the source path in a thread-local so the custom '*' column can print
 * it while spdlog formats the record.
 */
#include "libtrq/logging/logging.hpp"

#include <filesystem>
#include <vector>
#include <mutex>
#include <string>
#include <unordered_map>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "libtrq/threads/thread_annotations.hpp"
#include "log_flags.hpp"
#include "log_state.hpp"

namespace logging {

detail::StartTime detail::start_time;
thread_local const char* detail::current_source_file = "";

namespace {

constexpr const char* kLogDirectory = ".kestrix/logs";
constexpr const char* kLogFileName = "libtrq.log";
// 5 MiB per file, with three rotated files kept.
constexpr std::size_t kMaxFileBytes = 5'242'880;
constexpr std::size_t kMaxRotatedFiles = 3;
// %E and %* are the custom elapsed and source columns. %^ and %$ bound the level's colour, and
// %-8l left-aligns the level name in 8 characters.
constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S | %E | %^%-8l%$ | %* | %v";

struct StringHash {
  using is_transparent = void;
  // is_transparent together with std::equal_to<> lets by_file.find take a string_view without
  // building a std::string.
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

/// Thresholds by file base name, by path fragment, and the default.
struct LevelTable {
  libtrq::threads::Mutex mutex;
  LogLevel default_threshold LIBTRQ_GUARDED_BY(mutex) = LogLevel::INFO;
  std::unordered_map<std::string, LogLevel, StringHash, std::equal_to<>> by_file LIBTRQ_GUARDED_BY(mutex);
  std::vector<std::pair<std::string, LogLevel>> by_fragment LIBTRQ_GUARDED_BY(mutex);

  // A per-file threshold wins over fragments, and among fragments the first added that occurs in
  // the path wins. For example, with by_file holding logger.cpp at DEBUG, "src/logger.cpp" gets
  // DEBUG whatever fragments match. An empty fragment matches every path.
  LogLevel thresholdFor(std::string_view source_file) LIBTRQ_REQUIRES(mutex) {
    // Without per-file overrides the base name need not be hashed: the common, cheap case.
    if (!by_file.empty()) {
      // Both separators count, so backslash paths reduce to the same base name.
      const std::size_t last_separator = source_file.find_last_of("/\\");
      const std::string_view base_name =
          last_separator == std::string_view::npos ? source_file : source_file.substr(last_separator + 1);
      if (const auto file = by_file.find(base_name); file != by_file.end()) {
        return file->second;
      }
    }
    for (const auto& [fragment, threshold] : by_fragment) {
      if (source_file.find(fragment) != std::string_view::npos) {
        return threshold;
      }
    }
    return default_threshold;
  }
};

LevelTable level_table;

/// Set-up runs once; a set-up that failed part-way is not attempted again.
struct SetUpState {
  libtrq::threads::Mutex mutex;
  bool begun LIBTRQ_GUARDED_BY(mutex) = false;  ///< the set-up flag
  // Read without the mutex by initialize's fast path.
  std::atomic<bool> settled{false};  ///< set-up has finished, successfully or not
};

SetUpState set_up_state;

spdlog::level::level_enum toSpdlogLevel(LogLevel level) {
  const auto value = static_cast<std::int32_t>(level);
  // Out-of-range values become info. Within range the numbers match spdlog's level order, trace 0
  // to off 6, so the cast keeps the level.
  if (value < static_cast<std::int32_t>(LogLevel::TRACE) || value > static_cast<std::int32_t>(LogLevel::OFF)) {
    return spdlog::level::info;
  }
  return static_cast<spdlog::level::level_enum>(value);
}

std::filesystem::path createLogDirectory() {
  const std::filesystem::path directory(kLogDirectory);
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  // The error_code form is turned back into an exception so the failure reaches initialize's first
  // caller.
  if (error) {
    throw std::filesystem::filesystem_error("create_directories", directory, error);
  }
  return directory;
}

std::unique_ptr<spdlog::formatter> makeFormatter() {
  auto formatter =
      std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, spdlog::details::os::default_eol);
  // The custom flags are registered before set_pattern parses 'E' and '*'.
  formatter->add_flag<ElapsedTimeFormatter>('E').add_flag<SourceFileFormatter>('*').set_pattern(kPattern);
  return formatter;
}

void setUp() {
  // The start time is stored and released first, so the elapsed column works even if a later step
  // throws.
  detail::start_time.value = std::chrono::steady_clock::now();
  detail::start_time.taken.store(true, std::memory_order_release);

  const std::filesystem::path directory = createLogDirectory();

  auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
  // Sinks and logger pass every level, leaving the filtering to shouldLog and the level table.
  console->set_level(spdlog::level::trace);
  auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((directory / kLogFileName).string(),
                                                                     kMaxFileBytes, kMaxRotatedFiles, false);
  file->set_level(spdlog::level::trace);

  auto formatter = makeFormatter();
  // Each sink owns its formatter, so the console takes a clone and the file the original.
  console->set_formatter(formatter->clone());
  file->set_formatter(std::move(formatter));

  auto logger = std::make_shared<spdlog::logger>("core", spdlog::sinks_init_list{console, file});
  logger->set_level(spdlog::level::trace);
  // Warnings and worse are flushed at once, and the rest wait for the 3 s periodic flush.
  logger->flush_on(spdlog::level::warn);
  spdlog::set_default_logger(logger);
  spdlog::flush_every(std::chrono::seconds(3));

  logger->info("Logging to directory: {}", std::filesystem::absolute(directory).string());
}

}  // namespace

void initialize() {
  if (set_up_state.settled.load(std::memory_order_acquire)) {
    return;
  }
  // The mutex is held through setUp, so concurrent first callers wait and then find begun set.
  const libtrq::threads::MutexLock lock(set_up_state.mutex);
  if (set_up_state.begun) {
    return;
  }
  set_up_state.begun = true;
  // Settle's destructor marks set-up as finished on normal return and when setUp throws. A failed
  // set-up is therefore never retried, and later calls take the fast path.
  struct Settle {
    ~Settle() { set_up_state.settled.store(true, std::memory_order_release); }
  } settle;
  setUp();
}

bool shouldLog(LogLevel level, const char* source_file) {
  initialize();
  if (spdlog::default_logger_raw() == nullptr) {
    return false;
  }
  const libtrq::threads::MutexLock lock(level_table.mutex);
  // A null path is looked up as an empty one.
  return level >= level_table.thresholdFor(source_file == nullptr ? "" : source_file);
}

void log(LogLevel level, const char* source_file, std::string_view message) {
  initialize();
  spdlog::logger* logger = spdlog::default_logger_raw();
  if (logger == nullptr) {
    return;
  }
  // The path is set only around the spdlog call, so SourceFileFormatter on this thread sees this
  // record's path. source_loc stays empty because the source column comes from here instead.
  detail::current_source_file = source_file == nullptr ? "" : source_file;
  logger->log(spdlog::source_loc{}, toSpdlogLevel(level), spdlog::string_view_t(message.data(), message.size()));
  detail::current_source_file = "";
}

void setFileThreshold(std::string_view file_name, LogLevel threshold) {
  const libtrq::threads::MutexLock lock(level_table.mutex);
  // A repeated name replaces its earlier threshold.
  level_table.by_file.insert_or_assign(std::string(file_name), threshold);
}

void addFragmentThreshold(std::string_view fragment, LogLevel threshold) {
  const libtrq::threads::MutexLock lock(level_table.mutex);
  // Appended, so an earlier fragment keeps priority over a later duplicate or overlapping one.
  level_table.by_fragment.emplace_back(std::string(fragment), threshold);
}

}  // namespace logging
