/*
 * Checks the surface-likelihood helpers from the inside out: where a sensor lands on the map, its
 * distance to a segment, the nearest line or wall, wall contact, and finally the log-likelihood a
 * particle earns for one surface reading. Most checks are table-driven parameterized suites whose
 * cases carry a name. The expected scores treat particle positions as metres and map coordinates
 * as centimetres, so at(0.3F, 0.5F) stands at (30, 50) on the map.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "surface_likelihood.hpp"

using namespace libtrq::localization;
using libtrq::map::MapSegment;
using libtrq::map::SensorOffset;
using libtrq::map::WorldMap;
using Kind = Observation::SurfaceKind;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SensorMapPosition, ForwardFollowsHeadingStrafeIsToTheLeft) {
  // With heading π/2 the forward offset of 10 points straight up, so (50, 50) becomes (50, 60).
  // With heading 0 the forward 10 adds to x and the second offset of 5 to y, giving (60, 55), so a
  // positive strafe points to the left of travel.
  const MapPoint up = sensorMapPosition({50.0F, 50.0F}, static_cast<float>(M_PI / 2), SensorOffset{10.0F, 0.0F});
  EXPECT_NEAR(up.x, 50.0F, 1e-5F);
  EXPECT_NEAR(up.y, 60.0F, 1e-5F);
  const MapPoint ahead_left = sensorMapPosition({50.0F, 50.0F}, 0.0F, SensorOffset{10.0F, 5.0F});
  EXPECT_EQ(ahead_left.x, 60.0F);
  EXPECT_EQ(ahead_left.y, 55.0F);
}

struct DistanceCase {
  const char* name;
  MapPoint q;
  MapSegment segment;
  float expected;
};

// Prints only the case name, so a failing parameterized case is reported by name instead of by raw
// bytes.
void PrintTo(const DistanceCase& c, std::ostream* os) { *os << c.name; }

class SegmentDistanceTest : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(SegmentDistanceTest, NearestPointOfSegment) {
  const DistanceCase& c = GetParam();
  EXPECT_FLOAT_EQ(segmentDistance(c.q, c.segment), c.expected) << c.name;
}

// Segments run from (0, 0) to (10, 0) unless noted. Beside the middle the foot lies inside, so the
// distance is the plain 3. Before the start and past the end the nearest point is an endpoint, and
// (-3, 4) and (13, -4) are both a 3-4-5 triangle away. A zero-length segment is measured to its
// single point. For (0, 0)-(2, 2), the foot of (0, 2) is (1, 1), √2 away.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentDistanceTest,
    ::testing::Values(DistanceCase{"beside the middle", {5, 3}, {0, 0, 0, 10, 0, 1}, 3.0F},
                      DistanceCase{"before the start", {-3, 4}, {0, 0, 0, 10, 0, 1}, 5.0F},
                      DistanceCase{"past the end", {13, -4}, {0, 0, 0, 10, 0, 1}, 5.0F},
                      DistanceCase{"zero length", {3, 4}, {0, 0, 0, 0, 0, 1}, 5.0F},
                      DistanceCase{"diagonal", {0, 2}, {0, 0, 0, 2, 2, 1}, std::sqrt(2.0F)}));

WorldMap table(float width, float height, std::vector<MapSegment> segments) {
  return WorldMap{width, height, std::move(segments)};
}

TEST(MapQueries, NoSurfaceOfAKindIsInfinitelyFar) {
  const WorldMap bare = table(0.0F, 100.0F, {MapSegment{libtrq::map::WALL, 0, 0, 10, 0, 1}});
  EXPECT_EQ(nearestLineDistance(bare, {5, 5}), kInf);
  EXPECT_FLOAT_EQ(nearestWallDistance(bare, {5, 5}), 5.0F);
  // With zero width there are no borders, so a map without wall segments has no wall at all. A 100
  // by 50 table puts (90, 20) 10 from its right edge, nearer than the 20 to its bottom edge.
  EXPECT_EQ(nearestWallDistance(table(0.0F, 100.0F, {}), {5, 5}), kInf);
  EXPECT_FLOAT_EQ(nearestWallDistance(table(100.0F, 50.0F, {}), {90, 20}), 10.0F);
  // Segment kinds other than line and wall are ignored.
  EXPECT_EQ(nearestLineDistance(table(0, 0, {MapSegment{7, 0, 0, 10, 0, 1}}), {5, 0}), kInf);
}

struct ContactCase {
  const char* name;
  WorldMap map;
  MapPoint q;
  bool expected;
};

void PrintTo(const ContactCase& c, std::ostream* os) { *os << c.name; }

class TouchingWallTest : public ::testing::TestWithParam<ContactCase> {};

TEST_P(TouchingWallTest, Threshold) {
  const ContactCase& c = GetParam();
  EXPECT_EQ(isTouchingWall(c.map, c.q), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TouchingWallTest,
    ::testing::Values(
        ContactCase{"thick wall, 0.9 cm", table(0, 0, {{libtrq::map::WALL, 0, 0, 10, 0, 2}}), {5, 0.9F}, true},
        ContactCase{"thick wall, 1.1 cm", table(0, 0, {{libtrq::map::WALL, 0, 0, 10, 0, 2}}), {5, 1.1F}, false},
        ContactCase{"thin wall keeps 0.5 cm", table(0, 0, {{libtrq::map::WALL, 0, 0, 10, 0, 0}}), {5, 0.45F}, true},
        ContactCase{"a line is no wall", table(0, 0, {{libtrq::map::LINE, 0, 0, 10, 0, 2}}), {5, 0.0F}, false},
        ContactCase{"border within 0.5 cm", table(100, 50, {}), {99.6F, 20}, true},
        ContactCase{"border at 0.6 cm", table(100, 50, {}), {99.4F, 20}, false},
        ContactCase{"no borders on a zero-width table", table(0, 50, {}), {0.0F, 20}, false}));

// Wraps one surface measurement in an Observation. sigma_cm is the scale the expected scores below
// divide distances by.
Observation reading(Kind kind, bool detected, double sigma_cm, SensorOffset sensor = {}) {
  Observation o;
  o.surface_measurements.push_back(Observation::SurfaceMeasurement{kind, sensor, detected, sigma_cm});
  return o;
}

// Builds a particle from metres, with the third pose value left at 0 and the weight at 1.
Particle at(float x_m, float y_m, float heading = 0.0F) { return Particle{{x_m, y_m, 0.0F, heading}, 1.0}; }

// One line of stroke 1 along y = 50 from x = 0 to 100, with no borders. A line is met within
// max(0.5 × stroke, 0.75), which is 0.75 here.
const WorldMap kLineMap = table(0, 0, {{libtrq::map::LINE, 0, 50, 100, 50, 1.0F}});

struct ScoreCase {
  const char* name;
  WorldMap map;
  Particle particle;
  Observation observation;
  double expected;
};

void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.name; }

class SurfaceScoreTest : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(SurfaceScoreTest, SoftLikelihood) {
  const ScoreCase& c = GetParam();
  EXPECT_NEAR(surfaceLogLikelihood(SurfaceMap(c.map), c.particle, c.observation), c.expected, 1e-4) << c.name;
}

// The expected scores are built from z = distance / sigma. A detection scores -0.5·z² - ln sigma,
// less a further 0.5 when the sensor is off the line. A miss scores -(0.5·z² + 1) while on the
// line and -exp(-0.5·z²) away from it. With sigma 2, ln sigma is this kLn2.
const double kLn2 = std::log(2.0);

// Traces at sigma 2: 0.7 cm beside gives z = 0.35 and still counts as on the line, while 0.8 cm
// gives z = 0.4 and pays the extra 0.5. For the miss, 3 cm away gives z = 1.5. A zero sigma is
// raised to 0.001, so an on-line detection scores -ln 0.001, about +6.9. With no lines the
// distance is infinite, so a miss scores -exp(-∞) = 0. (0, 40) lies on the x = 0 border, and kind
// 9 is expected to score exactly as a wall there.
INSTANTIATE_TEST_SUITE_P(
    Cases, SurfaceScoreTest,
    ::testing::Values(
        ScoreCase{"detected on the line", kLineMap, at(0.3F, 0.5F), reading(Kind::LINE, true, 2.0), -kLn2},
        ScoreCase{"detected 0.7 cm beside: still on", kLineMap, at(0.3F, 0.507F), reading(Kind::LINE, true, 2.0),
                  -0.5 * 0.35 * 0.35 - kLn2},
        ScoreCase{"detected 0.8 cm beside: off", kLineMap, at(0.3F, 0.508F), reading(Kind::LINE, true, 2.0),
                  -0.5 * 0.4 * 0.4 - kLn2 - 0.5},
        ScoreCase{"missed while on the line", kLineMap, at(0.3F, 0.507F), reading(Kind::LINE, false, 2.0),
                  -(0.5 * 0.35 * 0.35 + 1.0)},
        ScoreCase{"missed away from the line", kLineMap, at(0.3F, 0.53F), reading(Kind::LINE, false, 2.0),
                  -std::exp(-0.5 * 1.5 * 1.5)},
        ScoreCase{"sensor offset moves the reading onto the line", kLineMap, at(0.3F, 0.45F, 0.0F),
                  reading(Kind::LINE, true, 2.0, SensorOffset{0.0F, 5.0F}), -kLn2},
        ScoreCase{"sigma 0 acts as 0.001", kLineMap, at(0.3F, 0.5F), reading(Kind::LINE, true, 0.0),
                  -std::log(0.001)},
        ScoreCase{"undetected line reading on a map without lines", table(0, 0, {}), at(0.3F, 0.5F),
                  reading(Kind::LINE, false, 2.0), 0.0},
        ScoreCase{"wall contact at the border", table(100, 80, {}), at(0.0F, 0.4F), reading(Kind::WALL, true, 2.0),
                  -kLn2},
        ScoreCase{"unknown kind scores as a wall", table(100, 80, {}), at(0.0F, 0.4F),
                  reading(static_cast<Kind>(9), true, 2.0), -kLn2}));

// A detection with no line anywhere gets a log-likelihood of minus infinity, whereas a miss at the
// same place costs 0.
TEST(SurfaceScore, DetectedLineOnAMapWithoutLinesIsImpossible) {
  EXPECT_EQ(surfaceLogLikelihood(SurfaceMap(table(100, 80, {})), at(0.3F, 0.5F), reading(Kind::LINE, true, 2.0)),
            -std::numeric_limits<double>::infinity());
}

}  // namespace
