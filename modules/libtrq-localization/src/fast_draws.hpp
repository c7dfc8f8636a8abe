#pragma once

#include <cmath>
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace libtrq::localization {

/// SplitMix64's output function: a bijective mix of 64 bits.
constexpr std::uint64_t splitMix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

/// Counter-based draws for the fast mode: every number is a function of (key, index, lane)
/// alone, so particle i gets the same draws whichever thread moves it and in whatever order.
class CounterDraws {
 public:
  explicit CounterDraws(std::uint64_t key) : key_(key) {}

  /// Uniform double in (0, 1).
  double uniform(std::uint64_t index, std::uint64_t lane) const {
    const std::uint64_t word = splitMix64(key_ ^ splitMix64(index * 8 + lane));
    return (static_cast<double>(word >> 11) + 0.5) * 0x1.0p-53;
  }

  /// Two independent N(0, 1) by the Box-Muller transform of lanes 2 pair and 2 pair + 1.
  std::pair<double, double> normals(std::uint64_t index, std::uint64_t pair) const {
    const double r = std::sqrt(-2.0 * std::log(uniform(index, 2 * pair)));
    const double angle = 6.283185307179586 * uniform(index, 2 * pair + 1);
    return {r * std::cos(angle), r * std::sin(angle)};
  }

 private:
  std::uint64_t key_;
};

/// Particles per block of the fast mode: the unit of work and of partial sums, the same
/// whatever the thread count, so sums (and so results) do not depend on it.
constexpr std::size_t kFastBlock = 4096;

/// Runs body(block, begin, end) for every kFastBlock-sized block of [0, n), block b on worker
/// b % threads (worker 0 is the calling thread); returns once all have run.
template <class Body>
void forBlocks(std::size_t n, int threads, Body&& body) {
  const std::size_t blocks = (n + kFastBlock - 1) / kFastBlock;
  const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(threads > 1 ? threads : 1, blocks));
  const auto work = [&body, n, blocks, workers](std::size_t worker) {
    for (std::size_t b = worker; b < blocks; b += workers) {
      body(b, b * kFastBlock, std::min(n, (b + 1) * kFastBlock));
    }
  };
  std::vector<std::jthread> helpers;
  helpers.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) {
    helpers.emplace_back(work, w);
  }
  work(0);
}

}  // namespace libtrq::localization
