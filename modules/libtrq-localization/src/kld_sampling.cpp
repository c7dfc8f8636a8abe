/*
 * Computes the KLD particle bound from the number of occupied bins, and keeps the hash set of
 * packed (x, y, heading) bin keys that this count comes from.
 */
#include "kld_sampling.hpp"

#include <cmath>

namespace libtrq::localization {

double kldSampleBound(std::size_t occupied_bins, double epsilon, double z) {
  if (occupied_bins <= 1) {
    return 1.0;
  }
  const double k1 = static_cast<double>(occupied_bins - 1);
  // For 3 bins, k1 = 2 and a = 1/9, so cube = 0.889 + 0.333 z.
  const double a = 2.0 / (9.0 * k1);
  const double cube = 1.0 - a + std::sqrt(a) * z;
  return k1 / (2.0 * epsilon) * cube * cube * cube;
}

bool KldHistogram::add(const foundation::Pose& pose) {
  // 21 bits per axis: distinct bins for any pose within +-10^4 bin widths of the origin.
  const auto cell = [](double value, double width) {
    // The mask keeps the low 21 bits of the two's-complement bin index: -1 maps to 2097151, and
    // indexes 2^21 apart share a bin.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(value / width)) & 0x1FFFFF);
  };
  const std::uint64_t key =
      (cell(pose.x, size_m_) << 42) | (cell(pose.y, size_m_) << 21) | cell(pose.heading, heading_rad_);
  return bins_.insert(key).second;
}

}  // namespace libtrq::localization
