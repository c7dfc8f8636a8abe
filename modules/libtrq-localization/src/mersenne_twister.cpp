/*
 * Seeds and refills the MT19937 state that the header's operator() draws from. The constructor
 * spreads the 32-bit seed over all 624 words; regenerate twists every word in place, then tempers
 * the whole batch into tempered_ and rewinds next_, so each later draw only reads a ready word.
 */
#include "mersenne_twister.hpp"

namespace libtrq::localization {

namespace {

constexpr std::size_t kShift = 397;
constexpr std::uint32_t kUpperMask = 0x80000000U;
constexpr std::uint32_t kLowerMask = 0x7FFFFFFFU;
constexpr std::uint32_t kTwist = 0x9908B0DFU;

std::uint32_t twist(std::uint32_t current, std::uint32_t next, std::uint32_t shifted) {
  const std::uint32_t y = (current & kUpperMask) | (next & kLowerMask);
  return shifted ^ (y >> 1) ^ ((0U - (y & 1U)) & kTwist);  // branch-free, so the loops vectorise
}

std::uint32_t temper(std::uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680U;
  y ^= (y << 15) & 0xEFC60000U;
  return y ^ (y >> 18);
}

}  // namespace

MersenneTwister::MersenneTwister(std::uint32_t seed) {
  state_[0] = seed;
  for (std::size_t i = 1; i < kStateSize; ++i) {
    const std::uint32_t previous = state_[i - 1];
    state_[i] = 1812433253U * (previous ^ (previous >> 30)) + static_cast<std::uint32_t>(i);
  }
}

void MersenneTwister::regenerate() {
  auto& x = state_;
  std::size_t i = 0;
  // The twist is split into three loops so that no index needs a modulo. The first reads ahead at
  // i + kShift, the second wraps that index back by kStateSize, and the last word pairs with x[0],
  // which is already twisted.
  for (; i < kStateSize - kShift; ++i) {
    x[i] = twist(x[i], x[i + 1], x[i + kShift]);
  }
  for (; i < kStateSize - 1; ++i) {
    x[i] = twist(x[i], x[i + 1], x[i + kShift - kStateSize]);
  }
  x[kStateSize - 1] = twist(x[kStateSize - 1], x[0], x[kShift - 1]);
  for (std::size_t k = 0; k < kStateSize; ++k) {
    tempered_[k] = temper(x[k]);
  }
  next_ = 0;
}

}  // namespace libtrq::localization
