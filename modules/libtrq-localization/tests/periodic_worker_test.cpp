/*
 * Tests PeriodicWorker, which runs a body on its own thread, once at start() and then once each
 * period, until stop() or stopBefore() ends it. The cases cover stop() from the body itself,
 * stop() called by the body and another thread at once, a second start() after a stop, and a
 * deadline stop that gives up on a body that never returns. eventually() polls shared atomics
 * rather than relying on fixed sleeps.
 */
#include "periodic_worker.hpp"

#include <gtest/gtest.h>

#include "finish_or_abort.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using libtrq::localization::PeriodicWorker;
using namespace std::chrono_literals;

namespace {

// Polls `done` for up to 10 s: generous for a loaded machine, short of a hung test.
template <typename Condition>
bool eventually(Condition done) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(PeriodicWorker, RunsAtOnceThenOnEveryPeriodUntilStopped) {
  std::atomic<int> iterations{0};
  PeriodicWorker worker(1ms, [&](const std::stop_token&) { ++iterations; });
  EXPECT_FALSE(worker.running());
  worker.start();
  EXPECT_TRUE(worker.running());
  ASSERT_TRUE(eventually([&] { return iterations >= 5; }));
  worker.stop();
  EXPECT_FALSE(worker.running());
  // After stop() returns no run may begin, so the count read here must still hold 20 ms later.
  const int after_stop = iterations;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(iterations, after_stop);
}

TEST(PeriodicWorker, StopFromTheBodyWhileAnotherThreadIsStoppingIt) {
  std::promise<void> inside;
  std::atomic<bool> outer_stop_begun{false};
  PeriodicWorker* self = nullptr;
  std::atomic<int> iterations{0};
  PeriodicWorker worker(1ms, [&](const std::stop_token&) {
    if (++iterations == 2) {
      inside.set_value();
      // The main thread is inside stop(), joining this thread, when this stop() runs.
      while (!outer_stop_begun) {
        std::this_thread::sleep_for(1ms);
      }
      // The extra 50 ms lets the outer stop() reach its wait on this thread before the body calls
      // stop() on the same worker.
      std::this_thread::sleep_for(50ms);
      self->stop();
    }
  });
  self = &worker;
  worker.start();
  inside.get_future().wait();
  auto outer = std::async(std::launch::async, [&] {
    outer_stop_begun = true;
    worker.stop();
  });
  // The outer stop() has to return for the run to go on; a deadlock between the two stop() calls
  // would show here.
  finishOrAbort(outer, "stop() while the body stops the same worker");
  EXPECT_FALSE(worker.running());
}

TEST(PeriodicWorker, StopFromTheBodyLetsTheThreadEndAndARestartWorks) {
  std::atomic<int> iterations{0};
  PeriodicWorker* self = nullptr;
  PeriodicWorker worker(1ms, [&](const std::stop_token&) {
    if (++iterations == 3) {
      self->stop();
    }
  });
  self = &worker;
  worker.start();
  ASSERT_TRUE(eventually([&] { return !worker.running(); }));
  std::this_thread::sleep_for(20ms);
  // The body stopped its own worker on its third run, so no fourth run happened.
  EXPECT_EQ(iterations, 3);
  worker.start();
  ASSERT_TRUE(eventually([&] { return iterations > 5; }));
}

TEST(PeriodicWorker, StopBeforeLeavesABodyThatDoesNotReturn) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::atomic<bool> inside{false};
  std::atomic<bool> left{false};
  {
    // The future is captured by value and the promise is held by a shared_ptr, so the thread left
    // running after the worker is destroyed still waits on valid state. inside and left stay valid
    // because the test waits for left before returning.
    PeriodicWorker worker(1ms, [released, &inside, &left](const std::stop_token&) {
      inside = true;
      released.wait();
      left = true;
    });
    worker.start();
    ASSERT_TRUE(eventually([&] { return inside.load(); }));
    // The deadline passes while the body is blocked, so stopBefore reports false, yet running()
    // already reads false.
    EXPECT_FALSE(worker.stopBefore(std::chrono::steady_clock::now() + 50ms));
    EXPECT_FALSE(worker.running());
  }  // destroying the worker does not wait for the stuck thread either
  release->set_value();
  ASSERT_TRUE(eventually([&] { return left.load(); }));
}

TEST(PeriodicWorker, StopBeforeWaitsForABodyThatReturns) {
  // With a 60 s period only the first run happens, and stopBefore has 10 s to wait out its 30 ms.
  PeriodicWorker worker(60'000ms, [](const std::stop_token&) { std::this_thread::sleep_for(30ms); });
  worker.start();
  EXPECT_TRUE(worker.stopBefore(std::chrono::steady_clock::now() + 10s));
  EXPECT_TRUE(worker.stopBefore(std::chrono::steady_clock::now()));  // already stopped
}

}  // namespace
