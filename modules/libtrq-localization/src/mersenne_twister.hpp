#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace libtrq::localization {

/// MT19937 with the standard seeding: the same words as std::mt19937, but the 624-word state
/// is regenerated and tempered in one batch on 32-bit lanes, so a draw is a single load.
class MersenneTwister {
 public:
  using result_type = std::uint32_t;

  explicit MersenneTwister(std::uint32_t seed);

  std::uint32_t operator()() {
    if (next_ == kStateSize) {
      regenerate();
    }
    return tempered_[next_++];
  }

  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return 0xFFFFFFFFU; }

 private:
  static constexpr std::size_t kStateSize = 624;

  void regenerate();

  std::array<std::uint32_t, kStateSize> state_{};
  std::array<std::uint32_t, kStateSize> tempered_{};
  std::size_t next_ = kStateSize;
};

}  // namespace libtrq::localization
