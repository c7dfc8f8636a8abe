/*
 * Table-driven check of bandCrossing, which takes a segment from (p0, q0) to (p1, q1) and returns
 * the range of q over the part where p lies in [band_lo, band_hi], or nothing when the segment
 * misses the band.
 */
#include "band_crossing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace libtrq::sim {
namespace {

struct Case {
  const char* what;
  // Worked case "rising through the band": p reaches 2 at a fifth of the way, where q is 4, and 4
  // at two fifths, where q is 8, giving {4, 8}.
  double p0, p1, q0, q1, band_lo, band_hi;
  // lo stays below hi even when q falls, as in "q decreasing"; the band is closed, so touching an
  // edge counts.
  std::optional<CrossingExtent> expected;
};

TEST(BandCrossing, GivesTheOtherCoordinatesExtentWithinTheBandOrNothing) {
  const Case cases[] = {
      {"rising through the band", 0.0, 10.0, 0.0, 20.0, 2.0, 4.0, CrossingExtent{4.0, 8.0}},
      {"falling through the band", 10.0, 0.0, 0.0, 20.0, 2.0, 4.0, CrossingExtent{12.0, 16.0}},
      {"q decreasing", 0.0, 10.0, 5.0, -5.0, 0.0, 5.0, CrossingExtent{0.0, 5.0}},
      {"starting inside", 3.0, 10.0, 1.0, 1.0, 2.0, 4.0, CrossingExtent{1.0, 1.0}},
      {"wholly inside", 2.5, 3.5, -1.0, 1.0, 2.0, 4.0, CrossingExtent{-1.0, 1.0}},
      {"ending before the band", 0.0, 1.0, 0.0, 1.0, 2.0, 4.0, std::nullopt},
      {"starting beyond the band", 5.0, 9.0, 0.0, 1.0, 2.0, 4.0, std::nullopt},
      {"along the band, inside", 3.0, 3.0, 7.0, -2.0, 2.0, 4.0, CrossingExtent{-2.0, 7.0}},
      {"along the band, below", 1.0, 1.0, 7.0, -2.0, 2.0, 4.0, std::nullopt},
      {"along the band, above", 5.0, 5.0, 7.0, -2.0, 2.0, 4.0, std::nullopt},
      {"along the band's edge", 2.0, 2.0, 0.0, 3.0, 2.0, 4.0, CrossingExtent{0.0, 3.0}},
      {"an open border band", 0.0, 10.0, 0.0, 10.0, -HUGE_VAL, 5.0, CrossingExtent{0.0, 5.0}},
  };
  for (const Case& c : cases) {
    const std::optional<CrossingExtent> got = bandCrossing(c.p0, c.p1, c.q0, c.q1, c.band_lo, c.band_hi);
    // ASSERT stops the case before a missing result is dereferenced below.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (got) {
      EXPECT_DOUBLE_EQ(got->lo, c.expected->lo) << c.what;
      EXPECT_DOUBLE_EQ(got->hi, c.expected->hi) << c.what;
    }
  }
}

}  // namespace
}  // namespace libtrq::sim
