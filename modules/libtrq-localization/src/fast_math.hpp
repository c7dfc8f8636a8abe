#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "fast_draws.hpp"

namespace libtrq::localization::fast {

// Elementary functions for the fast mode's loops, written with additions, multiplications,
// divisions, square roots and bit operations only, so that the compiler vectorises the loops
// that call them (the library calls it would otherwise make are scalar). The build turns off
// contraction into fused multiply-adds, so every build and every vector width rounds alike.
// Accuracy: about 1e-15 relative in double, 3e-7 in single precision (the draws), both below
// the single precision the cloud is stored in.

/// Adding and subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51 to an integer,
/// which then sits in the low bits of the sum's pattern.
constexpr double kRoundingShift = 0x1.8p52;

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

template <class Real>
struct SinCosPair {
  Real sin;
  Real cos;
};
using SinCos = SinCosPair<double>;
using SinCosFloat = SinCosPair<float>;

/// sin and cos of r + q pi / 2 from sin_r and cos_r, q mod 4 read from the low bits of
/// `shifted` (q plus a rounding shift): an odd quadrant swaps sine and cosine; the sine is
/// negated in quadrants 2 and 3, the cosine in 1 and 2. Bit operations only, no branches.
template <class Real>
inline SinCosPair<Real> turnByQuadrant(Real shifted, Real sin_r, Real cos_r) {
  using Bits = std::conditional_t<sizeof(Real) == 8, std::uint64_t, std::uint32_t>;
  static_assert(sizeof(Bits) == sizeof(Real));
  constexpr int kSignBit = 8 * sizeof(Real) - 1;
  const Bits quadrant = std::bit_cast<Bits>(shifted);
  const Bits odd = quadrant & 1U;
  const Bits half = (quadrant >> 1) & 1U;
  const Bits swap = Bits{0} - odd;
  const Bits sin_bits = std::bit_cast<Bits>(sin_r);
  const Bits cos_bits = std::bit_cast<Bits>(cos_r);
  const Bits s = ((sin_bits & ~swap) | (cos_bits & swap)) ^ (half << kSignBit);
  const Bits c = ((cos_bits & ~swap) | (sin_bits & swap)) ^ ((odd ^ half) << kSignBit);
  return {std::bit_cast<Real>(s), std::bit_cast<Real>(c)};
}

/// sin and cos of 2 pi t, for |t| below 2^48.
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
  return turnByQuadrant(shifted, sin_r, cos_r);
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

/// A bijective mix of 32 bits (two multiply-xorshift rounds), cheap in vector lanes.
inline std::uint32_t mix32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352DU;
  x ^= x >> 15;
  x *= 0x846CA68BU;
  return x ^ (x >> 16);
}

/// Word `counter` of the stream with this key: a function of the two alone. A cloud uses three
/// words per particle, so the counter wraps only beyond 1.4e9 particles.
inline std::uint32_t streamWord(std::uint64_t key, std::uint32_t counter) {
  return mix32(mix32(counter + static_cast<std::uint32_t>(key)) ^ static_cast<std::uint32_t>(key >> 32));
}

/// ln u for u in [2^-24, 1], single precision.
inline float logUnit(float u) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(u);
  // u = m 2^e with m in [1, 2); m above sqrt 2 is halved (e + 1), so that m - 1 stays small.
  float m = std::bit_cast<float>((bits & 0x007FFFFFU) | 0x3F800000U);
  float e = static_cast<float>(static_cast<std::int32_t>(bits >> 23) - 127);
  const bool high = m > 1.41421356F;
  m = high ? m * 0.5F : m;
  e = high ? e + 1.0F : e;
  // ln m = 2 atanh(f) with f = (m - 1) / (m + 1), |f| < 0.1716: its odd series to f^11.
  const float f = (m - 1.0F) / (m + 1.0F);
  const float s = f * f;
  float p = 1.0F / 11.0F;
  p = p * s + 1.0F / 9.0F;
  p = p * s + 1.0F / 7.0F;
  p = p * s + 1.0F / 5.0F;
  p = p * s + 1.0F / 3.0F;
  p = p * s + 1.0F;
  return e * 0.693147182F + 2.0F * f * p;
}

/// sin and cos of 2 pi t for |t| <= 1, single precision.
inline SinCosFloat sinCosOfTurnsFloat(float t) {
  constexpr float kShift = 0x1.8p23F;
  const float shifted = t * 4.0F + kShift;
  const float q = shifted - kShift;
  const float r = (t * 4.0F - q) * 1.57079637F;  // |r| <= pi / 4
  const float r2 = r * r;
  float sp = 1.0F / 362880.0F;
  sp = sp * r2 - 1.0F / 5040.0F;
  sp = sp * r2 + 1.0F / 120.0F;
  sp = sp * r2 - 1.0F / 6.0F;
  const float sin_r = r + r * (r2 * sp);
  float cp = 1.0F / 3628800.0F;
  cp = cp * r2 - 1.0F / 40320.0F;
  cp = cp * r2 + 1.0F / 720.0F;
  cp = cp * r2 - 1.0F / 24.0F;
  cp = cp * r2 + 0.5F;
  const float cos_r = 1.0F - r2 * cp;
  return turnByQuadrant(shifted, sin_r, cos_r);
}

/// Most particles a block of draws serves; a multiple of 2, so blocks start on whole pairs.
constexpr std::size_t kDrawBlock = 4096;

/// N(0, 1) draws 3 first .. 3 (first + count) - 1 of the stream, three per particle, into
/// a, b, c (count <= kDrawBlock, first even). Box-Muller on pairs of 32-bit words: the radius
/// from (k + 1) / 2^24 with k the word's top 24 bits (so draws stay within 5.8), the angle from
/// the other word's. A function of the key and the draw's number alone; single precision.
inline void normalTriples(std::uint64_t key, std::size_t first, std::size_t count, float* a, float* b, float* c) {
  float normals[3 * kDrawBlock + 1];
  const std::size_t pairs = (3 * count + 1) / 2;
  const auto first_pair = static_cast<std::uint32_t>(3 * first / 2);
  for (std::size_t k = 0; k < pairs; ++k) {
    const std::uint32_t pair = first_pair + static_cast<std::uint32_t>(k);
    const std::uint32_t radius_word = streamWord(key, 2 * pair);
    const std::uint32_t angle_word = streamWord(key, 2 * pair + 1);
    const float u = static_cast<float>(static_cast<std::int32_t>(radius_word >> 8) + 1) * 0x1.0p-24F;
    const float radius = std::sqrt(-2.0F * logUnit(u));
    const SinCosFloat turn = sinCosOfTurnsFloat(static_cast<float>(static_cast<std::int32_t>(angle_word >> 8)) * 0x1.0p-24F);
    normals[2 * k] = radius * turn.cos;
    normals[2 * k + 1] = radius * turn.sin;
  }
  for (std::size_t j = 0; j < count; ++j) {
    a[j] = normals[3 * j];
    b[j] = normals[3 * j + 1];
    c[j] = normals[3 * j + 2];
  }
}

}  // namespace libtrq::localization::fast
