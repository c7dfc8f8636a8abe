#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fast_draws.hpp"

namespace libtrq::localization::fast {

// Elementary functions for the fast mode's loops, written with additions, multiplications,
// divisions, square roots and bit operations only, so that the compiler vectorises the loops
// that call them (the library calls it would otherwise make are scalar). The build turns off
// contraction into fused multiply-adds, so every build and every vector width rounds alike.
// Accuracy: about 1e-15 relative, far below the single precision the cloud is stored in.

/// Adding and subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51 to an integer,
/// which then sits in the low bits of the sum's pattern.
constexpr double kRoundingShift = 0x1.8p52;

/// v (below 2^52) as a double, with 64-bit integer operations only.
inline double fromSmallInteger(std::uint64_t v) {
  return std::bit_cast<double>(v | std::bit_cast<std::uint64_t>(0x1.0p52)) - 0x1.0p52;
}

/// e^x for x <= 0; 0 below -708 (where e^x is subnormal).
inline double expNonPositive(double x) {
  const double clamped = x < -708.0 ? -708.0 : x;
  const double shifted = clamped * 1.4426950408889634 + kRoundingShift;
  const double k = shifted - kRoundingShift;  // nearest integer to x / ln 2, -1022..0
  // x - k ln 2, with ln 2 split so that k * hi is exact.
  const double r = (clamped - k * 6.93147180369123816490e-01) - k * 1.90821492927058770002e-10;
  // e^r for |r| <= ln(2) / 2, Taylor to degree 13.
  double p = 1.0 / 6227020800.0;
  p = p * r + 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  const std::uint64_t k_bits = std::bit_cast<std::uint64_t>(shifted) - std::bit_cast<std::uint64_t>(kRoundingShift);
  const double scale = std::bit_cast<double>((k_bits + 1023) << 52);  // 2^k
  return x < -708.0 ? 0.0 : p * scale;
}

/// ln u for a positive, finite, normal u.
inline double logPositive(double u) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(u);
  // u = m 2^e with m in [1, 2); m above sqrt 2 is halved (e + 1), so that m - 1 stays small.
  double m = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFULL) | 0x3FF0000000000000ULL);
  double e = fromSmallInteger(bits >> 52) - 1023.0;
  const bool high = m > 1.4142135623730951;
  m = high ? m * 0.5 : m;
  e = high ? e + 1.0 : e;
  // ln m = 2 atanh(f) with f = (m - 1) / (m + 1), |f| < 0.1716: its odd series to f^23.
  const double f = (m - 1.0) / (m + 1.0);
  const double s = f * f;
  double p = 1.0 / 23.0;
  p = p * s + 1.0 / 21.0;
  p = p * s + 1.0 / 19.0;
  p = p * s + 1.0 / 17.0;
  p = p * s + 1.0 / 15.0;
  p = p * s + 1.0 / 13.0;
  p = p * s + 1.0 / 11.0;
  p = p * s + 1.0 / 9.0;
  p = p * s + 1.0 / 7.0;
  p = p * s + 1.0 / 5.0;
  p = p * s + 1.0 / 3.0;
  p = p * s + 1.0;
  return e * 6.93147180369123816490e-01 + (e * 1.90821492927058770002e-10 + 2.0 * f * p);
}

/// sin and cos of 2 pi t, for |t| below 2^48.
struct SinCos {
  double sin;
  double cos;
};
inline SinCos sinCosOfTurns(double t) {
  // Quarter turns: t = (q + r') / 4 with q an integer and |r'| <= 1/2, exact in double.
  const double shifted = t * 4.0 + kRoundingShift;
  const double q = shifted - kRoundingShift;
  const double r = (t * 4.0 - q) * 1.5707963267948966;  // |r| <= pi / 4
  const double r2 = r * r;
  double sp = -1.0 / 1307674368000.0;
  sp = sp * r2 + 1.0 / 6227020800.0;
  sp = sp * r2 - 1.0 / 39916800.0;
  sp = sp * r2 + 1.0 / 362880.0;
  sp = sp * r2 - 1.0 / 5040.0;
  sp = sp * r2 + 1.0 / 120.0;
  sp = sp * r2 - 1.0 / 6.0;
  const double sin_r = r + r * (r2 * sp);
  double cp = 1.0 / 6402373705728000.0;
  cp = cp * r2 - 1.0 / 20922789888000.0;
  cp = cp * r2 + 1.0 / 87178291200.0;
  cp = cp * r2 - 1.0 / 479001600.0;
  cp = cp * r2 + 1.0 / 3628800.0;
  cp = cp * r2 - 1.0 / 40320.0;
  cp = cp * r2 + 1.0 / 720.0;
  cp = cp * r2 - 1.0 / 24.0;
  cp = cp * r2 + 0.5;
  const double cos_r = 1.0 - r2 * cp;
  // The quadrant q mod 4 sits in the low bits of `shifted`: an odd quadrant swaps sine and
  // cosine; the sine is negated in quadrants 2 and 3, the cosine in 1 and 2.
  const std::uint64_t quadrant = std::bit_cast<std::uint64_t>(shifted);
  const std::uint64_t odd = quadrant & 1U;
  const std::uint64_t half = (quadrant >> 1) & 1U;
  const std::uint64_t swap = 0 - odd;
  const std::uint64_t sin_bits = std::bit_cast<std::uint64_t>(sin_r);
  const std::uint64_t cos_bits = std::bit_cast<std::uint64_t>(cos_r);
  const std::uint64_t s = ((sin_bits & ~swap) | (cos_bits & swap)) ^ (half << 63);
  const std::uint64_t c = ((cos_bits & ~swap) | (sin_bits & swap)) ^ ((odd ^ half) << 63);
  return {std::bit_cast<double>(s), std::bit_cast<double>(c)};
}

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kTurnsPerRadian = 0.15915494309189535;

/// a wrapped into [-pi, pi) (as foundation::wrapAngleExact, without its library call), for
/// |a| below 2^40.
inline double wrapAngle(double a) {
  double r = a + kPi;
  const double turns = (r * kTurnsPerRadian - 0.5 + kRoundingShift) - kRoundingShift;  // about floor
  r = r - turns * kTwoPi;
  r = r < 0.0 ? r + kTwoPi : r;
  r = r >= kTwoPi ? r - kTwoPi : r;
  return r - kPi;
}

/// Three N(0, 1) draws per index by Box-Muller on two 64-bit words of the counter-based
/// stream (each word a pair of 32-bit uniforms: radius from the open (0, 1) one, angle from
/// the other), for indices first .. first + count - 1, into a, b, c. A function of the key and
/// the index alone; the radius's uniform never falls below 2^-33, so draws stay within 6.8.
inline void normalTriples(std::uint64_t key, std::size_t first, std::size_t count, double* a, double* b, double* c) {
  constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
  for (std::size_t j = 0; j < count; ++j) {
    const std::uint64_t index = 2 * static_cast<std::uint64_t>(first + j);
    const std::uint64_t first_word = splitMix64(key + index * kGolden);
    const std::uint64_t second_word = splitMix64(key + (index + 1) * kGolden);
    // (k + 1/2) / 2^32 for the radius: never 0 nor 1; k / 2^32 turns for the angle.
    const double radius_a = std::sqrt(-2.0 * logPositive((fromSmallInteger(first_word >> 32) + 0.5) * 0x1.0p-32));
    const double radius_b = std::sqrt(-2.0 * logPositive((fromSmallInteger(second_word >> 32) + 0.5) * 0x1.0p-32));
    const SinCos turn_a = sinCosOfTurns(fromSmallInteger(first_word & 0xFFFFFFFFULL) * 0x1.0p-32);
    const SinCos turn_b = sinCosOfTurns(fromSmallInteger(second_word & 0xFFFFFFFFULL) * 0x1.0p-32);
    a[j] = radius_a * turn_a.cos;
    b[j] = radius_a * turn_a.sin;
    c[j] = radius_b * turn_b.cos;
  }
}

}  // namespace libtrq::localization::fast
