/*
 * Checks the fast approximations against the standard library or exact references over dense
 * grids. Each test also checks exact values at endpoints, at the quarter turns, or inside the wrap
 * range. The last test checks that the block normal draws depend only on the key and the
 * particle's index.
 */
#include "fast_math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "libtrq/foundation/angle.hpp"

namespace libtrq::localization::fast {
namespace {

/// Evenly spaced values from `low` to `high`, both included.
std::vector<double> grid(double low, double high, int steps) {
  std::vector<double> values;
  for (int i = 0; i <= steps; ++i) {
    // Yields steps + 1 values; the product is formed in double before the division, so grid(0, 1,
    // 4) gives 0, 0.25, 0.5, 0.75, 1.
    values.push_back(low + (high - low) * i / steps);
  }
  return values;
}

TEST(FastMath, ExponentialMatchesTheLibraryToAFewUlps) {
  for (double x : grid(-708.0, 0.0, 200001)) {
    // The tolerance scales with exp(x), so it stays relative across the whole range; at -708 the
    // reference is still about 3e-308, a normal double.
    EXPECT_NEAR(expNonPositive(x), std::exp(x), 4e-16 * std::exp(x)) << x;
  }
  EXPECT_EQ(expNonPositive(0.0), 1.0);
  // At -709 std::exp would give a subnormal, but the fast version is expected to return exact zero
  // there, as it does for -infinity.
  EXPECT_EQ(expNonPositive(-709.0), 0.0);
  EXPECT_EQ(expNonPositive(-INFINITY), 0.0);
}

TEST(FastMath, SinesAndCosinesOfTurnsMatchTheLibrary) {
  // The reference in extended precision: 2 pi t rounded to double alone errs by 2e-15 at t = 3.
  constexpr long double kTwoPiLong = 6.283185307179586476925286766559L;
  constexpr double kTwoPi = 6.283185307179586;
  for (double t : grid(-3.0, 3.0, 240001)) {
    const SinCos d = sinCosOfTurns(t);
    EXPECT_NEAR(d.sin, static_cast<double>(std::sin(kTwoPiLong * t)), 1e-15) << t;
    EXPECT_NEAR(d.cos, static_cast<double>(std::cos(kTwoPiLong * t)), 1e-15) << t;
    // The float variant is checked only within one turn either way, against the sine of the
    // float-rounded t, so both sides share the input's rounding.
    if (std::fabs(t) <= 1.0) {
      const SinCosFloat f = sinCosOfTurnsFloat(static_cast<float>(t));
      EXPECT_NEAR(f.sin, std::sin(kTwoPi * static_cast<float>(t)), 3e-7) << t;
      EXPECT_NEAR(f.cos, std::cos(kTwoPi * static_cast<float>(t)), 3e-7) << t;
    }
  }
  // Quarter turns land on the axes exactly.
  EXPECT_EQ(sinCosOfTurns(0.25).sin, 1.0);
  EXPECT_EQ(sinCosOfTurns(0.5).cos, -1.0);
  EXPECT_EQ(sinCosOfTurnsFloat(-0.25F).sin, -1.0F);
}

TEST(FastMath, SinglePrecisionLogarithmOverTheDrawsRange) {
  // 0x1.0p-24 is 2^-24, so the grid spans from that value up to 1.
  for (double u : grid(0x1.0p-24, 1.0, 200001)) {
    const float f = static_cast<float>(u);
    // The allowance is absolute near 1 and relative to |log u| further down: at u = 2^-24, log is
    // about -16.6 and the allowance about 3.3e-6.
    EXPECT_NEAR(logUnit(f), std::log(static_cast<double>(f)), 2e-7 * std::max(1.0, -std::log(static_cast<double>(f))))
        << u;
  }
  EXPECT_EQ(logUnit(1.0F), 0.0F);
}

TEST(FastMath, WrapAgreesWithTheExactWrap) {
  for (double a : grid(-40.0, 40.0, 400001)) {
    EXPECT_NEAR(wrapAngle(a), foundation::wrapAngleExact(a), 1e-14) << a;
    // The wrapped range is half-open, [-pi, pi): -pi is kept, pi itself is not reached.
    EXPECT_GE(wrapAngle(a), -kPi) << a;
    EXPECT_LT(wrapAngle(a), kPi) << a;
  }
  for (double a : {-kPi, 0.0, 1.0, -3.0, 3.14159}) {  // inside the range: unchanged, bit for bit
    EXPECT_EQ(wrapAngle(a), foundation::wrapAngleExact(a)) << a;
  }
}

TEST(FastMath, NormalDrawsDependOnlyOnTheKeyAndTheirNumber) {
  std::vector<float> a(kDrawBlock), b(kDrawBlock), c(kDrawBlock);
  normalTriples(77, 0, kDrawBlock, a.data(), b.data(), c.data());
  // The same particles drawn as part of a later, shorter block give the same numbers.
  std::vector<float> a2(100), b2(100), c2(100);
  // Starting at index 2048 with a block of 100 must reproduce entries 2048 to 2147 of the full
  // block, so a draw depends on the key and index, not on where the block starts.
  normalTriples(77, 2048, 100, a2.data(), b2.data(), c2.data());
  for (std::size_t j = 0; j < 100; ++j) {
    EXPECT_EQ(a2[j], a[2048 + j]);
    EXPECT_EQ(b2[j], b[2048 + j]);
    EXPECT_EQ(c2[j], c[2048 + j]);
  }
  std::vector<float> other(kDrawBlock), unused(kDrawBlock);
  // Only the first output stream of key 78 is compared; the other two go to a scratch buffer.
  normalTriples(78, 0, kDrawBlock, other.data(), unused.data(), unused.data());
  std::size_t equal = 0;
  for (std::size_t j = 0; j < kDrawBlock; ++j) {
    equal += other[j] == a[j] ? 1 : 0;
    EXPECT_LT(std::fabs(a[j]), 5.8F);
  }
  // Different keys must give unrelated streams: fewer than 4 of kDrawBlock values may coincide.
  EXPECT_LT(equal, 4U);
}

}  // namespace
}  // namespace libtrq::localization::fast
