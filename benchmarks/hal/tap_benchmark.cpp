// One hal call of the mock driver (an analog read and a motor write with no simulator attached,
// so the call itself is as short as it gets) without a tap, and with a recorder attached that a
// reader thread drains every millisecond, so that the calls take the append path rather than the
// cheaper drop path (the "dropped" counter shows it). The difference is the recording's cost per call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "libtrq/hal/hal_recorder.hpp"
#include "libtrq/hal/mock_driver.hpp"

using namespace libtrq::hal;

namespace {

// Attaches a recorder for the lifetime of the object and drains it every millisecond.
class DrainedRecorder {
 public:
  DrainedRecorder() : recorder_(1U << 17U), drainer_([this] { drainLoop(); }) { tap::attachTap(recorder_); }
  ~DrainedRecorder() {
    tap::detachTap(recorder_);
    stop_ = true;
    drainer_.join();
  }
  std::uint64_t dropped() const { return recorder_.dropped(); }

 private:
  void drainLoop() {
    std::vector<tap::HalEvent> buffer(1U << 14U);
    while (!stop_) {
      while (recorder_.drain(buffer.data(), buffer.size()) == buffer.size()) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  tap::HalRecorder recorder_;
  std::atomic<bool> stop_{false};
  std::thread drainer_;
};

void callsOfOneStep(mock::Motor& left, mock::Motor& right) {
  benchmark::DoNotOptimize(mock::getAnalog(0));
  benchmark::DoNotOptimize(mock::getAnalog(1));
  left.setSpeed(50);
  right.setSpeed(40);
}

void BM_HalCallsUntapped(benchmark::State& state) {
  mock::Motor left(0), right(1);
  for (auto _ : state) {
    callsOfOneStep(left, right);
  }
  state.SetItemsProcessed(state.iterations() * 4);
}

void BM_HalCallsRecorded(benchmark::State& state) {
  mock::Motor left(0), right(1);
  const DrainedRecorder recorder;
  for (auto _ : state) {
    callsOfOneStep(left, right);
  }
  state.SetItemsProcessed(state.iterations() * 4);
  state.counters["dropped"] = static_cast<double>(recorder.dropped());
}

}  // namespace

BENCHMARK(BM_HalCallsUntapped);
BENCHMARK(BM_HalCallsRecorded);
BENCHMARK_MAIN();
