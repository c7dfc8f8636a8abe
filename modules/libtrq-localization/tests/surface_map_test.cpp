/*
 * Holds SurfaceMap to the plain segment-by-segment queries, bit for bit. It first checks, over
 * fixed edge values and millions of random pairs, that hypotf agrees with the rounded double
 * square root that SurfaceMap's shortcut depends on. It then compares line and wall contact and
 * distance on random tables, with points placed at contact thresholds, for each seed and lane
 * setting. Finally it does the same for non-finite and huge points and tables.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "surface_likelihood.hpp"
#include "surface_map.hpp"

using namespace libtrq::localization;
using libtrq::map::MapSegment;
using libtrq::map::WorldMap;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// SurfaceMap takes the root of the smallest squared length instead of calling hypotf per
// segment; that is only exact while the library's hypotf is this rounding.
bool hypotfIsTheRoundedDoubleRoot(float x, float y) {
  // Squares of finite floats are exact in double and never overflow or underflow it, even for the
  // largest float and the smallest denormal. Overflow and underflow therefore cannot be what makes
  // the two sides differ. Comparing bit patterns also tells +0 from -0.
  const double xd = x;
  const double yd = y;
  const float by_squares = static_cast<float>(std::sqrt(xd * xd + yd * yd));
  return std::bit_cast<std::uint32_t>(std::hypot(x, y)) == std::bit_cast<std::uint32_t>(by_squares);
}

TEST(Hypotf, IsTheDoubleRootOfTheSquaresRoundedOnceForFiniteArguments) {
  // Pairs zeros of both signs, denormals, the smallest normal, values whose squares would overflow
  // or underflow float, and negatives. Every ordered pair is tried.
  const std::vector<float> edges{0.0F, -0.0F, std::numeric_limits<float>::denorm_min(), 1e-40F,
                                 std::numeric_limits<float>::min(), 1e-20F, 0.5F, 0.75F, 1.0F, 3.0F, 4.0F,
                                 1e9F, 1.8e19F, 1e30F, std::numeric_limits<float>::max(), -2.5F, -1e38F};
  for (const float x : edges) {
    for (const float y : edges) {
      ASSERT_TRUE(hypotfIsTheRoundedDoubleRoot(x, y)) << x << ", " << y;
    }
  }
  // A fixed seed keeps the draws repeatable, so a failing pair reported below can be reproduced.
  std::mt19937 words(20240611U);
  std::uniform_real_distribution<float> table(-400.0F, 400.0F);
  for (int i = 0; i < 8'000'000; ++i) {
    const float x = table(words);
    const float y = table(words);
    ASSERT_TRUE(hypotfIsTheRoundedDoubleRoot(x, y)) << x << ", " << y;
  }
  // Raw 32-bit words reach every exponent, subnormals included. Pairs with an infinity or NaN are
  // skipped because the rule is only checked for finite arguments.
  for (int i = 0; i < 8'000'000; ++i) {  // any finite bit pattern
    const float x = std::bit_cast<float>(static_cast<std::uint32_t>(words()));
    const float y = std::bit_cast<float>(static_cast<std::uint32_t>(words()));
    if (std::isfinite(x) && std::isfinite(y)) {
      ASSERT_TRUE(hypotfIsTheRoundedDoubleRoot(x, y)) << x << ", " << y;
    }
  }
}

// Random tables with lines, walls, ignored kinds, zero-length and axis-parallel segments, and
// sensor points placed right at contact thresholds, where the two roundings of the foot point
// (segmentDistance's and map::isOnLine's) disagree.
class RandomTables {
 public:
  // Every draw comes from words_, so a seed fixes the whole sequence of tables and points.
  explicit RandomTables(std::uint32_t seed) : words_(seed) {}

  WorldMap table() {
    WorldMap m;
    const int borders = pick(4);
    // Half the tables get a 300 by 200 border, a quarter get a width of 0 and a quarter a width of
    // -1. The height is always 200.
    m.table_width_cm = borders < 2 ? 300.0F : (borders == 2 ? 0.0F : -1.0F);
    m.table_height_cm = 200.0F;
    const int count = pick(31);
    for (int i = 0; i < count; ++i) {
      const int shape = pick(10);
      // One segment in nine gets kind 7, and the rest draw kind 0 or 1. Ends lie in -50..350 and
      // the stroke in 0..4. Braced initialisation evaluates left to right, so the draw order for a
      // seed is fixed.
      MapSegment s{static_cast<std::uint8_t>(pick(9) == 0 ? 7 : pick(2)), coordinate(), coordinate(),
                   coordinate(), coordinate(), std::uniform_real_distribution<float>(0.0F, 4.0F)(words_)};
      // Shape 0 (one in ten) collapses the segment to a point, and shape 1 makes it horizontal.
      if (shape == 0) {
        s.x2 = s.x1;
        s.y2 = s.y1;
      } else if (shape == 1) {
        s.y2 = s.y1;
      }
      m.segments.push_back(s);
    }
    return m;
  }

  MapPoint point(const WorldMap& m) {
    // A third of the points, and every point on a table without segments, fall anywhere. The rest
    // are laid against one chosen segment.
    if (m.segments.empty() || pick(3) == 0) {
      return {coordinate(), coordinate()};
    }
    const MapSegment& s = m.segments[static_cast<std::size_t>(pick(static_cast<int>(m.segments.size())))];
    const float dx = s.x2 - s.x1;
    const float dy = s.y2 - s.y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length == 0.0F) {
      // A zero-length segment has no normal, so the point sits 0.75 to its right, exactly at the
      // line threshold.
      return {s.x1 + 0.75F, s.y1};
    }
    const float along = std::uniform_real_distribution<float>(-0.1F, 1.1F)(words_);
    // Offsets land exactly on the 0.5 wall floor, the 0.75 line floor or half the stroke, on
    // either side. along runs 10 % past both ends, so points near the endpoints occur too.
    const float thresholds[] = {0.5F, 0.75F, 0.5F * s.stroke_width_cm};
    const float away = thresholds[pick(3)] * (pick(2) == 0 ? 1.0F : -1.0F);
    // (-dy, dx) / length is the unit normal to the left, so away moves the point perpendicular to
    // the segment. For (0, 0)-(10, 0), along 0.5 and away 0.75 give (5, 0.75).
    return {s.x1 + along * dx - dy / length * away, s.y1 + along * dy + dx / length * away};
  }

 private:
  // Uniform integer in 0..n-1, so n must be positive. point() only passes the segment count when
  // it is nonzero.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(words_); }
  float coordinate() { return std::uniform_real_distribution<float>(-50.0F, 350.0F)(words_); }

  std::mt19937 words_;
};

// ASSERTs here stop only this helper, so the caller checks HasFatalFailure afterwards. Distances
// are compared as bit patterns, so a -0 against +0 or a differing NaN fails as well.
void expectSameAnswers(const SurfaceMap& surfaces, const WorldMap& m, MapPoint q) {
  const SurfaceContact line = surfaces.lineContact(q);
  ASSERT_EQ(line.hit, libtrq::map::isOnLine(m, q.x, q.y)) << q.x << ", " << q.y;
  ASSERT_EQ(std::bit_cast<std::uint32_t>(line.distance), std::bit_cast<std::uint32_t>(nearestLineDistance(m, q)))
      << q.x << ", " << q.y;
  const SurfaceContact wall = surfaces.wallContact(q);
  ASSERT_EQ(wall.hit, isTouchingWall(m, q)) << q.x << ", " << q.y;
  ASSERT_EQ(std::bit_cast<std::uint32_t>(wall.distance), std::bit_cast<std::uint32_t>(nearestWallDistance(m, q)))
      << q.x << ", " << q.y;
}

class SurfaceMapSeedTest : public ::testing::TestWithParam<std::tuple<std::uint32_t, SurfaceMap::Lanes>> {};

TEST_P(SurfaceMapSeedTest, AnswersBitForBitAsTheSegmentBySegmentQueries) {
  const auto [seed, lanes] = GetParam();
  RandomTables random(seed);
  // Counts (point, line segment) pairs where isOnLine disagrees with the threshold applied to
  // segmentDistance. A zero count would mean the random points never reached the cases where the
  // map's own rounding decides.
  int rounding_matters = 0;
  for (int t = 0; t < 200; ++t) {
    const WorldMap m = random.table();
    // 200 tables of up to 30 segments, with 1000 points each, per seed and lane setting.
    const SurfaceMap surfaces(m, lanes);
    for (int i = 0; i < 1000; ++i) {
      const MapPoint q = random.point(m);
      expectSameAnswers(surfaces, m, q);
      if (HasFatalFailure()) {
        return;
      }
      for (const MapSegment& s : m.segments) {
        // A zero-width table has no borders, so this one-segment map isolates the segment's own
        // answer.
        const WorldMap one{0.0F, 0.0F, {s}};
        // != binds tighter than &&, so a pair counts only for a line segment whose two answers
        // differ.
        rounding_matters += s.kind == libtrq::map::LINE && libtrq::map::isOnLine(one, q.x, q.y) !=
                                                               (segmentDistance(q, s) <= std::max(0.5F * s.stroke_width_cm, 0.75F));
      }
    }
  }
  EXPECT_GT(rounding_matters, 0) << "no point where the map's own rounding decides contact";
}

// Three seeds by two lane settings give six cases, named like seed2FourLanes.
INSTANTIATE_TEST_SUITE_P(Seeds, SurfaceMapSeedTest,
                         ::testing::Combine(::testing::Values(1U, 2U, 3U),
                                            ::testing::Values(SurfaceMap::Lanes::kWidest, SurfaceMap::Lanes::kFour)),
                         [](const auto& info) {
                           return "seed" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) == SurfaceMap::Lanes::kFour ? "FourLanes" : "WidestLanes");
                         });

TEST(SurfaceMap, PointsAndTablesBeyondTheFastRangeAnswerAsThePlainQueries) {
  const WorldMap plain{300.0F, 200.0F, {MapSegment{libtrq::map::LINE, 10, 20, 10, 180, 2},
                                        MapSegment{libtrq::map::WALL, 20, 10, 60, 10, 2}}};
  // An infinitely thick wall out to infinity touches (inf, inf): hypotf(inf, NaN) is inf, where
  // the sum of squares is NaN.
  const WorldMap far{3e12F, 200.0F, {MapSegment{libtrq::map::LINE, -1e30F, 5, 1e30F, 5, 2},
                                     MapSegment{libtrq::map::WALL, 0, 0, 1, kInf, kInf}}};
  // Both maps are queried with NaN, infinite and near-maximal points, plus two ordinary ones. (10,
  // 100) lies on the line at x = 10, and (40, 10.5) is 0.5 from the wall along y = 10, inside its
  // half-stroke of 1.
  for (const WorldMap& m : {plain, far}) {
    const SurfaceMap surfaces(m, SurfaceMap::Lanes::kFour);
    for (const MapPoint q : {MapPoint{kNaN, 5}, MapPoint{5, kInf}, MapPoint{-kInf, kInf}, MapPoint{2e9F, 20},
                             MapPoint{1e38F, -1e38F}, MapPoint{kInf, kInf}, MapPoint{10, 100},
                             MapPoint{40, 10.5F}}) {
      const SurfaceContact line = surfaces.lineContact(q);
      const SurfaceContact wall = surfaces.wallContact(q);
      EXPECT_EQ(line.hit, libtrq::map::isOnLine(m, q.x, q.y));
      EXPECT_EQ(wall.hit, isTouchingWall(m, q)) << q.x << ", " << q.y;
      const float line_distance = nearestLineDistance(m, q);
      const float wall_distance = nearestWallDistance(m, q);
      // NaN never equals itself, so matching NaNs are accepted explicitly.
      EXPECT_TRUE(line.distance == line_distance || (std::isnan(line.distance) && std::isnan(line_distance)));
      EXPECT_TRUE(wall.distance == wall_distance || (std::isnan(wall.distance) && std::isnan(wall_distance)));
    }
  }
}

}  // namespace
