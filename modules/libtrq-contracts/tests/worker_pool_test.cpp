#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "libtrq/threads/worker_pool.hpp"

using libtrq::threads::JobShape;
using libtrq::threads::WorkerPool;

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

// The ranges a job handed to its task and the threads that ran them.
struct JobRecord {
  std::mutex mutex;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::set<std::thread::id> threads;

  WorkerPool::Task task(std::chrono::microseconds per_item = {}) {
    return [this, per_item](std::size_t begin, std::size_t end) {
      std::this_thread::sleep_for(per_item * (end - begin));
      const std::lock_guard lock(mutex);
      ranges.emplace_back(begin, end);
      threads.insert(std::this_thread::get_id());
    };
  }
  /// The ranges in order, checked to cover [0, count) once.
  std::vector<std::pair<std::size_t, std::size_t>> sortedCovering(std::size_t count) {
    std::sort(ranges.begin(), ranges.end());
    std::size_t next = 0;
    for (const auto& [begin, end] : ranges) {
      EXPECT_EQ(begin, next) << "a gap or an overlap before item " << begin;
      EXPECT_LT(begin, end) << "an empty range at " << begin;
      next = end;
    }
    EXPECT_EQ(next, count);
    return ranges;
  }
};

struct ThreadsForCase {
  unsigned threads;
  std::size_t count;
  std::size_t min_items_per_thread;
  unsigned expected;
};

TEST(WorkerPoolShape, ThreadsTakingPartFollowTheItemsPerThread) {
  for (const ThreadsForCase& c : {ThreadsForCase{2, 0, 1, 1}, ThreadsForCase{2, 1, 1, 1}, ThreadsForCase{2, 2, 1, 2},
                                  ThreadsForCase{2, 1000, 1, 2}, ThreadsForCase{2, 19, 10, 1}, ThreadsForCase{2, 20, 10, 2},
                                  ThreadsForCase{4, 39, 10, 3}, ThreadsForCase{4, 1000, 10, 4}, ThreadsForCase{4, 5, 0, 4},
                                  ThreadsForCase{1, 1000, 1, 1}}) {
    WorkerPool pool(c.threads);
    EXPECT_EQ(pool.threadsFor(c.count, JobShape{c.min_items_per_thread, 0}), c.expected)
        << c.threads << " threads, " << c.count << " items, at least " << c.min_items_per_thread << " per thread";
  }
}

TEST(WorkerPoolShape, AJobTooSmallToShareRunsOnTheCallerInOneCall) {
  WorkerPool pool(4);
  JobRecord record;
  pool.run(19, record.task(std::chrono::microseconds(50)), JobShape{10, 1});
  EXPECT_EQ(record.sortedCovering(19), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 19}}));
  EXPECT_EQ(record.threads, std::set{std::this_thread::get_id()});
  // A failure there reaches the caller as from any chunk, and the pool goes on.
  EXPECT_THROW(pool.run(3, [](std::size_t, std::size_t) { throw std::runtime_error("inline"); }, JobShape{2, 0}),
               std::runtime_error);
  std::atomic<std::size_t> done{0};
  pool.run(100, [&](std::size_t begin, std::size_t end) { done += end - begin; });
  EXPECT_EQ(done.load(), 100U);
}

TEST(WorkerPoolShape, NoMoreThreadsTakePartThanTheItemsAreWorth) {
  // Slow single items give every idle worker time to come in: only the seats may.
  WorkerPool pool(4);
  for (int job = 0; job < 20; ++job) {
    JobRecord record;
    pool.run(25, record.task(std::chrono::microseconds(200)), JobShape{10, 1});
    record.sortedCovering(25);
    ASSERT_LE(record.threads.size(), 2U) << "job " << job;
    ASSERT_TRUE(record.threads.count(std::this_thread::get_id())) << "the caller works along, job " << job;
  }
}

TEST(WorkerPoolShape, FixedChunksStartAtTheirMultiples) {
  WorkerPool pool(3);
  JobRecord record;
  pool.run(10, record.task(std::chrono::microseconds(100)), JobShape{1, 3});
  EXPECT_EQ(record.sortedCovering(10), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {3, 6}, {6, 9}, {9, 10}}));
}

TEST(WorkerPoolShape, ShrinkingChunksAreFewAndEndSmall) {
  // Half of what is left over the two threads at each hand-out: 250, 187, 140, ... down to 1.
  WorkerPool pool(2);
  JobRecord record;
  pool.run(1000, record.task(), JobShape{1, 0});
  const auto ranges = record.sortedCovering(1000);
  EXPECT_EQ(ranges.front(), std::make_pair(std::size_t{0}, std::size_t{250}));
  EXPECT_EQ(ranges.back().second - ranges.back().first, 1U);
  EXPECT_LT(ranges.size(), 40U) << "hand-outs for 1000 items on 2 threads";
}

TEST(WorkerPoolShape, ASlowChunkDoesNotHoldTheOtherItemsBack) {
  // Item 0 takes five times as long as all the others together: while one thread is on it, the
  // other runs (nearly) everything else.
  WorkerPool pool(2);
  std::vector<std::thread::id> ran_on(200);
  pool.run(ran_on.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(i == 0 ? 200000 : 200));
      ran_on[i] = std::this_thread::get_id();
    }
  }, JobShape{1, 1});
  const auto with_first = std::count(ran_on.begin(), ran_on.end(), ran_on[0]);
  EXPECT_LT(with_first, 100) << "the thread of the slow item also ran " << with_first - 1 << " of the 199 others";
}

}  // namespace
