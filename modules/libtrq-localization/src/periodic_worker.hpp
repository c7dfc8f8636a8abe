#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace libtrq::localization {

/// Runs `body` on a thread of its own: once at start, then on absolute deadlines every
/// `period` of the monotonic clock (a late iteration is not caught up; a period of zero or
/// less runs back to back). `body` receives the thread's stop token and must not throw.
///
/// start() and stop() are idempotent and may be called from any thread, the worker's own
/// included. stop() waits for the thread without holding its lock, so a stop from inside
/// `body` never waits for a stop that is joining it; called on the worker itself, it lets the
/// thread end after the current iteration instead of joining itself.
class PeriodicWorker {
 public:
  using Clock = std::chrono::steady_clock;
  using Body = std::function<void(const std::stop_token&)>;

  PeriodicWorker(std::chrono::milliseconds period, Body body);
  /// Stops the worker (see stop()).
  ~PeriodicWorker();

  PeriodicWorker(const PeriodicWorker&) = delete;
  PeriodicWorker& operator=(const PeriodicWorker&) = delete;

  /// Starts a thread unless one is running. Throws std::system_error when no thread can be
  /// created; the worker then stays stopped.
  void start();
  /// Ends the running thread, if any, and waits for it (unless called on that thread).
  void stop();
  /// Like stop(), but waits no longer than `deadline`. A thread still busy then (a body that
  /// never returns) is left to end on its own; returns false in that case.
  bool stopBefore(Clock::time_point deadline);

  bool running() const { return running_.load(); }

 private:
  struct Run;  // what one thread shares with the handle that started it
  using Started = std::pair<std::jthread, std::shared_ptr<Run>>;

  /// Marks the worker stopped and hands out its thread, or nothing when it was not running.
  Started takeThread();

  const std::chrono::milliseconds period_;
  const Body body_;

  std::mutex mutex_;  // serialises start and the hand-over in stop; never held while waiting
  std::atomic<bool> running_{false};
  std::jthread thread_;
  std::shared_ptr<Run> run_;
};

}  // namespace libtrq::localization
