#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "../src/worker_pool.hpp"

using libtrq::sim::WorkerPool;

namespace {

class WorkerPoolTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(WorkerPoolTest, EveryItemRunsExactlyOnce) {
  WorkerPool pool(GetParam());
  EXPECT_EQ(pool.threads(), std::max(GetParam(), 1U));
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
    std::vector<std::atomic<int>> runs(count);
    pool.run(count, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        runs[i].fetch_add(1);
      }
    });
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(runs[i].load(), 1) << "item " << i << " of " << count;
    }
  }
}

TEST_P(WorkerPoolTest, JobsBackToBackAndAfterThePoolFellAsleepSeeEveryResult) {
  // Plain (not atomic) writes by the workers must be visible to the caller once run returns,
  // whether the workers were still spinning from the last job or had gone to sleep.
  WorkerPool pool(GetParam());
  std::vector<int> runs(257);
  for (int job = 1; job <= 200; ++job) {
    if (job % 20 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // long past the spin: workers sleep
    }
    pool.run(runs.size(), [&](std::size_t begin, std::size_t end) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));  // a chunk still running when the caller is done
      for (std::size_t i = begin; i < end; ++i) {
        runs[i] += 1;
      }
    });
    for (std::size_t i = 0; i < runs.size(); ++i) {
      ASSERT_EQ(runs[i], job) << "item " << i << " after job " << job;
    }
  }
}

TEST_P(WorkerPoolTest, FailureReachesTheCallerAndThePoolKeepsWorking) {
  WorkerPool pool(GetParam());
  EXPECT_THROW(pool.run(100,
                        [](std::size_t begin, std::size_t end) {
                          if (begin <= 50 && 50 < end) {
                            throw std::runtime_error("item 50");
                          }
                        }),
               std::runtime_error);
  std::atomic<std::size_t> done{0};
  pool.run(100, [&](std::size_t begin, std::size_t end) { done += end - begin; });
  EXPECT_EQ(done.load(), 100U);
}

INSTANTIATE_TEST_SUITE_P(Threads, WorkerPoolTest, ::testing::Values(0U, 1U, 2U, 4U));

// A system that grants `granted` threads and then refuses with EAGAIN, as a process or
// address-space limit does; counts the threads it started.
struct RefusingSystem {
  unsigned granted;
  std::atomic<unsigned> started{0};

  WorkerPool::ThreadStarter starter() {
    return [this](std::function<void()> work) {
      if (started == granted) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++started;
      return std::thread(std::move(work));
    };
  }
};

class RefusedThreadTest : public ::testing::TestWithParam<unsigned> {};

// Before, the threads already started were destroyed while joinable, which ends or hangs the
// process; now they are joined and the error says which thread failed and why.
TEST_P(RefusedThreadTest, StartedThreadsAreJoinedAndTheErrorSaysWhichAndWhy) {
  RefusingSystem system{GetParam()};
  try {
    WorkerPool pool(5, system.starter());
    FAIL() << "a pool of 5 threads started with " << GetParam() << " granted";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
    const std::string which = "worker thread " + std::to_string(GetParam() + 2) + " of 5 could not be started";
    EXPECT_NE(std::string(error.what()).find(which), std::string::npos) << error.what();
  }
  EXPECT_EQ(system.started.load(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Granted, RefusedThreadTest, ::testing::Values(0U, 1U, 3U));

TEST(RefusedThread, APoolThatNeedsNoThreadAsksForNone) {
  RefusingSystem system{0};
  WorkerPool pool(1, system.starter());
  std::atomic<std::size_t> done{0};
  pool.run(10, [&](std::size_t begin, std::size_t end) { done += end - begin; });
  EXPECT_EQ(done.load(), 10U);
  EXPECT_EQ(pool.threads(), 1U);
}

}  // namespace
