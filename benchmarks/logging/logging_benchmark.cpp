#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

#include "libtrq/logging/logging.hpp"

namespace {

constexpr const char* kSourceFile = "/repo/modules/libtrq-odometry/models/stm32/src/stm32_odometry.cpp";

/// Runs `body` for every iteration and reports its cost relative to the reference, an
/// uncontended mutex lock and unlock (the floor of a check that takes the level table's lock).
template <typename Body>
void runAgainstMutexReference(benchmark::State& state, Body body) {
  std::mutex reference_mutex;
  const auto reference_start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1'000'000; ++i) {
    std::lock_guard lock(reference_mutex);
    benchmark::ClobberMemory();
  }
  const double reference_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - reference_start).count() / 1e6;

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    body();
  }
  const double body_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  state.counters["reference_ns"] = reference_ns;
  state.counters["x_reference"] = body_ns / reference_ns;
}

void BM_SuppressedShouldLog(benchmark::State& state) {
  runAgainstMutexReference(state, [] {
    benchmark::DoNotOptimize(logging::shouldLog(logging::LogLevel::DEBUG, kSourceFile));
  });
}
BENCHMARK(BM_SuppressedShouldLog);

void BM_SuppressedLogFormatted(benchmark::State& state) {
  int value = 42;
  runAgainstMutexReference(state, [&value] {
    logging::logFormatted(logging::LogLevel::DEBUG, kSourceFile, "value {} of {}", value, std::string("text"));
    benchmark::DoNotOptimize(value);
  });
}
BENCHMARK(BM_SuppressedLogFormatted);

}  // namespace

int main(int argc, char** argv) {
  // Set-up creates .kestrix/logs under the working directory; keep it out of the caller's.
  const auto directory = std::filesystem::temp_directory_path() / ("logging_benchmark_" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  std::filesystem::current_path(directory);
  logging::shouldLog(logging::LogLevel::INFO, kSourceFile);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(directory);
  return 0;
}
