/*
 * Checks isOnLine against single-segment maps. A point counts as on a LINE segment when its
 * distance to the segment is within half the stroke, with a floor of 0.75; beyond either end, that
 * distance is measured to the nearer endpoint. A zero-length segment acts as a point, only LINE
 * segments count, and an empty map has no line.
 */
#include <gtest/gtest.h>

#include "case_names.hpp"

#include <cmath>

#include "libtrq/map/world_map.hpp"

using namespace libtrq::map;

namespace {

// A 200 x 100 table holding one LINE from (0, 0) along the x axis, so between the ends the
// distance of (x, y) is just |y|.
WorldMap oneLine(float stroke, float x2 = 100.0F) {
  return WorldMap{200.0F, 100.0F, {MapSegment{LINE, 0.0F, 0.0F, x2, 0.0F, stroke}}};
}

struct OnLineCase {
  const char* name;
  float stroke;
  float x;
  float y;
  bool expected;
};

class IsOnLineTest : public ::testing::TestWithParam<OnLineCase> {};

TEST_P(IsOnLineTest, MatchesThreshold) {
  const OnLineCase& c = GetParam();
  EXPECT_EQ(isOnLine(oneLine(c.stroke), c.x, c.y), c.expected) << c.name;
}

// Stroke 2 gives a threshold of 1. (-0.6, 0.6) is sqrt(0.72) = 0.85 from p1, so it is on; (-1.0,
// 0.1) is sqrt(1.01) = 1.005 from p1, so it is off.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, IsOnLineTest,
    ::testing::Values(OnLineCase{"inside wide stroke", 4.0F, 50.0F, 1.9F, true},
                      OnLineCase{"exactly at half stroke", 4.0F, 50.0F, 2.0F, true},
                      OnLineCase{"beyond half stroke", 4.0F, 50.0F, 2.0001F, false},
                      OnLineCase{"thin stroke uses 0.75 floor", 0.5F, 50.0F, 0.75F, true},
                      OnLineCase{"thin stroke beyond floor", 0.5F, 50.0F, 0.7501F, false},
                      OnLineCase{"zero stroke uses floor", 0.0F, 50.0F, -0.75F, true},
                      OnLineCase{"before p1 measures to p1", 2.0F, -0.6F, 0.6F, true},
                      OnLineCase{"before p1 out of reach", 2.0F, -1.0F, 0.1F, false},
                      OnLineCase{"past p2 measures to p2", 2.0F, 100.6F, -0.6F, true},
                      OnLineCase{"past p2 out of reach", 2.0F, 101.01F, 0.0F, false}),
    NameOfCase());

TEST(IsOnLine, ZeroLengthSegmentIsAPoint) {
  const WorldMap map{0.0F, 0.0F, {MapSegment{LINE, 10.0F, 10.0F, 10.0F, 10.0F, 2.0F}}};
  EXPECT_TRUE(isOnLine(map, 10.0F, 10.0F));
  EXPECT_TRUE(isOnLine(map, 10.0F, 11.0F));  // exactly at the threshold
  // 0.59^2 + 0.79^2 = 0.972, a distance of about 0.986, which is within the threshold of 1 that
  // stroke 2 gives.
  EXPECT_TRUE(isOnLine(map, 10.59F, 10.79F));
  EXPECT_FALSE(isOnLine(map, 10.0F, 11.01F));
}

TEST(IsOnLine, IgnoresWallsAndUnknownKinds) {
  // Kind 7 is neither LINE nor WALL; both segments have a wide stroke, yet neither makes the point
  // count as on a line.
  WorldMap map{0.0F, 0.0F, {MapSegment{WALL, 0, 0, 10, 0, 5.0F}, MapSegment{7, 0, 0, 10, 0, 5.0F}}};
  EXPECT_FALSE(isOnLine(map, 5.0F, 0.0F));
  map.segments.push_back(MapSegment{LINE, 0, 0, 10, 0, 1.0F});
  EXPECT_TRUE(isOnLine(map, 5.0F, 0.0F));
}

TEST(IsOnLine, EmptyMapHasNoLine) { EXPECT_FALSE(isOnLine(WorldMap{}, 0.0F, 0.0F)); }

TEST(IsOnLine, DiagonalProjectionUsesSinglePrecisionHypot) {
  const WorldMap map{0.0F, 0.0F, {MapSegment{LINE, 0.0F, 0.0F, 30.0F, 40.0F, 2.2F}}};
  // Along the (0.8, -0.6) normal from the line point (6, 8): 1.0 cm off is on, 1.2 cm is not.
  EXPECT_TRUE(isOnLine(map, 6.0F + 0.8F, 8.0F - 0.6F));
  EXPECT_FALSE(isOnLine(map, 6.0F + 0.96F, 8.0F - 0.72F));
}

}  // namespace
