#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>

#include "fast_draws.hpp"
#include "libtrq/threads/worker_pool.hpp"

namespace libtrq::localization {

/// Shares the fast mode's blocks out over the filter's threads: a pool started on first use
/// and stopped with its owner, none at all for one thread. Which thread runs which block does
/// not matter to the results: each block keeps its own partial results.
class BlockRunner {
 public:
  /// Blocks worth a thread of their own: smaller clouds run on the caller alone, as a wake-up
  /// costs more than a thread saves on them.
  static constexpr std::size_t kMinBlocksPerThread = 2;

  /// threads counts the calling thread (values below 1 count as 1).
  explicit BlockRunner(int threads) : threads_(static_cast<unsigned>(std::max(threads, 1))) {}

  /// Runs body(block, begin, end) for every kFastBlock-sized block of [0, n); returns once all
  /// have run. Throws std::system_error when the system refuses the pool's threads.
  template <class Body>
  void forBlocks(std::size_t n, Body&& body) {
    const std::size_t blocks = (n + kFastBlock - 1) / kFastBlock;
    const auto run = [&body, n](std::size_t first, std::size_t last) {
      for (std::size_t b = first; b < last; ++b) {
        body(b, b * kFastBlock, std::min(n, (b + 1) * kFastBlock));
      }
    };
    if (threads_ == 1 || blocks < 2 * kMinBlocksPerThread) {
      run(0, blocks);
      return;
    }
    pool().run(blocks, run, threads::JobShape{kMinBlocksPerThread, 1});
  }

 private:
  threads::WorkerPool& pool();

  unsigned threads_;
  std::unique_ptr<threads::WorkerPool> pool_;
};

}  // namespace libtrq::localization
