// The facility under concurrent use: its own executable, because set-up happens once per
// process and the column tests need a process where it has not happened.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "log_flags.hpp"
#include "libtrq/logging/logging.hpp"

namespace {

std::string sourceTag(const std::string& source_file) {
  spdlog::memory_buf_t buffer;
  logging::shortenSourcePath(source_file.c_str(), buffer);
  return {buffer.data(), buffer.size()};
}

// Threads that log at once, each under a source file of its own, while another thread keeps
// flushing as the periodic flusher does: every record reaches the log file once, on a line of
// its own, tagged with the source file of the thread that wrote it (the tag travels in a
// thread-local, so a leak between threads shows as a wrong tag). TSan checks the same run.
TEST(LoggingThreads, ConcurrentRecordsArriveWholeWithTheirThreadsSourceTag) {
  std::string directory = (std::filesystem::temp_directory_path() / "logging-threads-XXXXXX").string();
  ASSERT_NE(::mkdtemp(directory.data()), nullptr);
  std::filesystem::current_path(directory);  // set-up creates .kestrix/logs in the working directory

  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  std::atomic<bool> writing{true};
  logging::initialize();
  std::thread flusher([&] {
    while (writing) {
      spdlog::default_logger()->flush();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      const std::string source = "src/writer" + std::to_string(t) + "/thread.cpp";
      for (int i = 0; i < kRecords; ++i) {
        logging::log(logging::LogLevel::INFO, source.c_str(), "record " + std::to_string(t) + " " + std::to_string(i));
      }
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  writing = false;
  flusher.join();
  spdlog::default_logger()->flush();

  std::map<std::pair<int, int>, int> seen;
  std::ifstream log(".kestrix/logs/libtrq.log");
  for (std::string line; std::getline(log, line);) {
    const std::size_t message = line.rfind("| record ");
    if (message == std::string::npos) {
      continue;
    }
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + message, "| record %d %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_NE(line.find("| " + sourceTag("src/writer" + std::to_string(t) + "/thread.cpp") + " "), std::string::npos)
        << line;
    ++seen[{t, i}];
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
  for (const auto& [record, count] : seen) {
    EXPECT_EQ(count, 1) << "record " << record.first << " " << record.second;
  }
  std::filesystem::current_path("/");
  std::filesystem::remove_all(directory);
}

}  // namespace
