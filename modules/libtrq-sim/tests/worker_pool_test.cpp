#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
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

}  // namespace
