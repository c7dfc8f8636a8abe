/*
 * Checks the random primitives against exact values: Engine against std::mt19937, and
 * uniformDouble and PolarNormal against words replayed by ScriptedWords. Its helpers turn a wanted
 * double into the word pair that yields it. The polar tests count words used, showing that a
 * rejected pair is drawn again and that the second value of an accepted pair costs no draw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <random>

#include "random.hpp"

using namespace libtrq::localization;

namespace {

// Replays fixed 32-bit words; counts how many were used.
struct ScriptedWords {
  std::deque<std::uint32_t> words;
  int used = 0;
  std::uint32_t operator()() {
    const std::uint32_t w = words.front();
    words.pop_front();
    ++used;
    return w;
  }
  // Appends the word pair (a, b) that yields the uniform double n * 2^-53.
  void pushUniform(std::uint64_t n) {
    // The low word carries n's low 21 bits in its top bits and the high word the remaining 32; for
    // example, n = 1 gives words 0x800 and 0.
    words.push_back(static_cast<std::uint32_t>((n & ((1U << 21) - 1)) << 11));
    words.push_back(static_cast<std::uint32_t>(n >> 21));
  }
  // Appends words so that 2U - 1 == value (value = m * 2^-52 exactly).
  void pushCentred(double value) { pushUniform(static_cast<std::uint64_t>(std::ldexp(value + 1.0, 52))); }
};

class EngineSeedTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(EngineSeedTest, SameWordsAsTheStandardMt19937) {
  Engine engine(GetParam());
  std::mt19937 standard(GetParam());
  for (int i = 0; i < 1'000'000; ++i) {
    ASSERT_EQ(engine(), standard()) << "word " << i;
  }
}

// The seeds include both extremes, 0 and 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Seeds, EngineSeedTest, ::testing::Values(0U, 1U, 5489U, 0x5EED1234U, 0xFFFFFFFFU));

TEST(UniformDouble, SecondWordIsHighPartFirstWordIsLowPart) {
  // The pairs give 2^21 * 2^-53 = 2^-32, then (2^53 - 1) * 2^-53, then 2^-53.
  ScriptedWords w{{0x00000000U, 0x00000001U, 0xFFFFFFFFU, 0xFFFFFFFFU, 0x00000800U, 0x00000000U}};
  EXPECT_EQ(uniformDouble(w), std::ldexp(1.0, -32));
  EXPECT_EQ(uniformDouble(w), 1.0 - std::ldexp(1.0, -53));
  EXPECT_EQ(uniformDouble(w), std::ldexp(1.0, -53));
}

TEST(PolarNormal, ReturnsUThenSpareVAndRejectsOutsideOrOnAxis) {
  ScriptedWords w;
  w.pushCentred(0.75);  // s = 1.125: rejected
  w.pushCentred(0.75);
  w.pushCentred(0.0);   // u == 0: rejected
  w.pushCentred(0.5);
  w.pushCentred(0.5);   // accepted: u = 0.5, v = -0.25
  w.pushCentred(-0.25);
  PolarNormal normal(2.0);
  const double s = 0.5 * 0.5 + 0.25 * 0.25;
  const double f = std::sqrt(-2.0 * std::log(s) / s);
  EXPECT_DOUBLE_EQ(normal(w), 2.0 * 0.5 * f);
  // Three pairs of uniforms at two words each make 12 words, all used before the first value comes
  // out.
  EXPECT_EQ(w.used, 12);
  EXPECT_DOUBLE_EQ(normal(w), 2.0 * -0.25 * f);
  EXPECT_EQ(w.used, 12);  // the spare draws nothing
}

TEST(PolarNormal, TinyPairKeepsTheValueOfTheDirectFormula) {
  ScriptedWords w;
  // These give s of about 9.1e-7, deep in the small-s region where log(s) / s is large.
  const double u = std::ldexp(3.0, -12);
  const double v = -std::ldexp(5.0, -13);
  w.pushCentred(u);
  w.pushCentred(v);
  PolarNormal normal(1.0);
  const double s = u * u + v * v;
  ASSERT_LE(s, 1e-4);
  const double f = std::sqrt(-2.0 * std::log(s) / s);
  EXPECT_NEAR(normal(w), u * f, 1e-12 * std::fabs(u * f));
  EXPECT_NEAR(normal(w), v * f, 1e-12 * std::fabs(v * f));
}

}  // namespace
