#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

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

  std::uint64_t key() const { return key_; }

  /// Uniform double in (0, 1).
  double uniform(std::uint64_t index, std::uint64_t lane) const {
    const std::uint64_t word = splitMix64(key_ ^ splitMix64(index * 8 + lane));
    return (static_cast<double>(word >> 11) + 0.5) * 0x1.0p-53;
  }

  /// N(0, 1) from lane `lane` by the inverse normal distribution function (Acklam's rational
  /// approximation, relative error below 1.2e-9): one word and, for 95 % of draws, no
  /// logarithm, so a loop of them runs faster than the polar method or Box-Muller pairs.
  double normal(std::uint64_t index, std::uint64_t lane) const { return inverseNormal(uniform(index, lane)); }

  static double inverseNormal(double p) {
    constexpr double kLow = 0.02425;
    if (p > kLow && p < 1.0 - kLow) {
      const double q = p - 0.5;
      const double r = q * q;
      return (((((-3.969683028665376e+01 * r + 2.209460984245205e+02) * r - 2.759285104469687e+02) * r +
                1.383577518672690e+02) * r - 3.066479806614716e+01) * r + 2.506628277459239e+00) * q /
             (((((-5.447609879822406e+01 * r + 1.615858368580409e+02) * r - 1.556989798598866e+02) * r +
                6.680131188771972e+01) * r - 1.328068155288572e+01) * r + 1.0);
    }
    const double q = std::sqrt(-2.0 * std::log(p < 0.5 ? p : 1.0 - p));
    const double tail = (((((-7.784894002430293e-03 * q - 3.223964580411365e-01) * q - 2.400758277161838e+00) * q -
                           2.549732539343734e+00) * q + 4.374664141464968e+00) * q + 2.938163982698783e+00) /
                        ((((7.784695709041462e-03 * q + 3.224671290700398e-01) * q + 2.445134137142996e+00) * q +
                          3.754408661907416e+00) * q + 1.0);
    return p < 0.5 ? tail : -tail;
  }

 private:
  std::uint64_t key_;
};

/// Particles per block of the fast mode: the unit of work and of partial sums, the same
/// whatever the thread count, so sums (and so results) do not depend on it.
constexpr std::size_t kFastBlock = 4096;

}  // namespace libtrq::localization
