#include "periodic_worker.hpp"

#include <algorithm>
#include <condition_variable>

namespace libtrq::localization {

struct PeriodicWorker::Run {
  std::mutex mutex;
  std::condition_variable ended_signal;
  bool ended = false;

  void markEnded() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    ended_signal.notify_all();
  }
};

namespace {

// Sleeps until `deadline`; wakes early when a stop is requested. Returns whether to go on.
bool sleepUntil(PeriodicWorker::Clock::time_point deadline, const std::stop_token& stop) {
  std::mutex sleep_mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(sleep_mutex);
  wake.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

PeriodicWorker::PeriodicWorker(std::chrono::milliseconds period, Body body)
    : period_(period), body_(std::move(body)) {}

PeriodicWorker::~PeriodicWorker() { stop(); }

void PeriodicWorker::start() {
  std::lock_guard lock(mutex_);
  bool expected = false;
  if (!running_.compare_exchange_strong(expected, true)) {
    return;
  }
  try {
    auto run = std::make_shared<Run>();
    // The thread owns copies of everything it uses: a worker stopped from inside its own
    // body outlives this object.
    thread_ = std::jthread([period = period_, body = body_, run](const std::stop_token& stop) {
      struct EndedOnExit {
        Run& run;
        ~EndedOnExit() { run.markEnded(); }
      } ended_on_exit{*run};
      Clock::time_point deadline = Clock::now();
      while (!stop.stop_requested()) {
        body(stop);
        deadline = std::max(deadline + period, Clock::now());
        if (!sleepUntil(deadline, stop)) {
          return;
        }
      }
    });
    run_ = std::move(run);
  } catch (...) {
    running_ = false;  // a failed start leaves the worker stopped, so start may be retried
    throw;
  }
}

PeriodicWorker::Started PeriodicWorker::takeThread() {
  std::lock_guard lock(mutex_);
  bool expected = true;
  if (!running_.compare_exchange_strong(expected, false)) {
    return {};
  }
  thread_.request_stop();
  return {std::move(thread_), std::move(run_)};
}

void PeriodicWorker::stop() {
  auto [thread, run] = takeThread();
  if (!thread.joinable()) {
    return;
  }
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // stopped from inside the body: the thread ends after this iteration
    return;
  }
  thread.join();
}

bool PeriodicWorker::stopBefore(Clock::time_point deadline) {
  auto [thread, run] = takeThread();
  if (!thread.joinable()) {
    return true;
  }
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
    return true;
  }
  std::unique_lock lock(run->mutex);
  // An init-capture: clang before 16 cannot capture a structured binding by name.
  if (!run->ended_signal.wait_until(lock, deadline, [&ending = run] { return ending->ended; })) {
    thread.detach();
    return false;
  }
  lock.unlock();
  thread.join();  // the body has returned; only the thread's own exit is left
  return true;
}

}  // namespace libtrq::localization
