/*
 * Creates the worker pool on the first request, sized to the thread count, and reuses it after
 * that.
 */
#include "block_runner.hpp"

namespace libtrq::localization {

threads::WorkerPool& BlockRunner::pool() {
  if (!pool_) {
    pool_ = std::make_unique<threads::WorkerPool>(threads_);
  }
  return *pool_;
}

}  // namespace libtrq::localization
