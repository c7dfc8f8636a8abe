#pragma once

#include <cstdint>

#include "libtrq/sim/imperfections.hpp"

namespace libtrq::sim {

/// Robot index of draws that belong to the table rather than to one robot (the worn tape).
inline constexpr std::uint32_t kTableStream = 0xFFFFFFFFU;

/// SplitMix64's output function: a bijection of 64 bits that mixes every input bit into every output bit.
constexpr std::uint64_t mixBits(std::uint64_t x) {
  x = (x ^ (x >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27U)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31U);
}

/// A counter-based random stream: draw n is a pure function of (seed, robot, effect, n), so draws
/// depend neither on the order they are made in nor on the thread making them. Only integer
/// operations and exactly rounded float operations are used: the same bits on every machine.
class RandomStream {
 public:
  static constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ULL;

  RandomStream(std::uint64_t seed, std::uint32_t robot, ImperfectionStream effect)
      : key_(mixBits(mixBits(mixBits(seed + kGamma) ^ robot) + static_cast<std::uint64_t>(effect) * kGamma)) {}

  /// 64 random bits of draw `counter`: SplitMix64 with the stream's key as its start.
  std::uint64_t bits(std::uint64_t counter) const { return mixBits(key_ + (counter + 1U) * kGamma); }

  /// Uniform in [0, 1), 53 bits.
  double uniform(std::uint64_t counter) const {
    return static_cast<double>(bits(counter) >> 11U) * 0x1.0p-53;
  }

  /// Standard normal by the Irwin–Hall sum of twelve uniforms (mean 0, variance 1 - 2^-20, tails
  /// cut at ±6): twelve 10-bit uniforms, six from each of two draws, summed as integers, so no
  /// library function (log, cos) whose last bit differs between machines is involved. Uses
  /// counters 2n and 2n+1.
  double normal(std::uint64_t counter) const {
    const std::uint64_t sum = tenBitLanes(bits(counter * 2U)) + tenBitLanes(bits(counter * 2U + 1U));
    // Each 10-bit k stands for the uniform (k + 0.5) / 1024, so the twelve halves add 6.
    return (static_cast<double>(sum) + 6.0) * 0x1.0p-10 - 6.0;
  }

 private:
  /// Sum of the six 10-bit fields in the low 60 bits of `word`.
  static std::uint64_t tenBitLanes(std::uint64_t word) {
    // Pairs of fields added in place (each sum fits its 20 bits), then the three pair sums.
    constexpr std::uint64_t kEvenFields = 0x3FF003FF003FFULL;  // fields 0, 2, 4
    const std::uint64_t pairs = (word & kEvenFields) + ((word >> 10U) & kEvenFields);
    return (pairs & 0xFFFFFU) + ((pairs >> 20U) & 0xFFFFFU) + ((pairs >> 40U) & 0xFFFFFU);
  }

  std::uint64_t key_;
};

/// Counter of draw `slot` (a port or wheel, below 256) in tick `tick`: one per tick and slot.
constexpr std::uint64_t tickCounter(std::uint64_t tick, std::uint32_t slot) { return (tick << 8U) | (slot & 0xFFU); }

}  // namespace libtrq::sim
