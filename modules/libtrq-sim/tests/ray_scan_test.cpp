// castRay over a plain wall list must give the bits of offering the walls one at a time in list
// order (nearest hit, a later wall winning a tie), whatever block the walls fall in.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "libtrq/sim/sim_world.hpp"
#include "map_fixtures.hpp"
#include "sensors.hpp"
#include "wall_collision.hpp"

namespace libtrq::simd {
// Test names and failure messages name the level rather than print its byte.
void PrintTo(VectorLevel level, std::ostream* out) { *out << vectorLevelName(level); }
}  // namespace libtrq::simd

using namespace libtrq::sim;
using libtrq::map::WorldMap;
using libtrq::simd::VectorLevel;
using libtrq::simd::vectorLevelName;
using libtrq::sim::testing::wall;

namespace {

// The ray test written out for one wall at a time, as the simulator always defined it.
float oneAtATime(const Vec2& origin, float heading, float max_range, const WallList& walls) {
  const float c = std::cos(heading);
  const float s = std::sin(heading);
  float best = max_range;
  for (const Wall& w : walls) {
    const float ex = w.segment.x2 - w.segment.x1;
    const float ey = w.segment.y2 - w.segment.y1;
    const float den = ey * c - ex * s;
    if (std::fabs(den) < 1e-6F) {
      continue;
    }
    const float ax = w.segment.x1 - origin.x;
    const float ay = w.segment.y1 - origin.y;
    const float t = (ax * ey - ay * ex) / den;
    if (t < 0.0F || t > best) {
      continue;
    }
    const float along = (ax * s - ay * c) / den;
    if (along < 0.0F || along > 1.0F) {
      continue;
    }
    best = t;
  }
  return best;
}

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

WallList randomWalls(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> coordinate(-50.0F, 50.0F);
  WallList walls;
  for (int i = 0; i < count; ++i) {
    const float x = coordinate(random);
    const float y = coordinate(random);
    // Every third wall repeats an earlier one reversed, so that rays meet equal distances.
    if (i % 3 == 2) {
      const auto& earlier = walls[static_cast<std::size_t>(i - 2)].segment;
      walls.emplace_back(wall(earlier.x2, earlier.y2, earlier.x1, earlier.y1));
    } else {
      walls.emplace_back(wall(x, y, x + coordinate(random) * 0.5F, y + coordinate(random) * 0.5F));
    }
  }
  return walls;
}

class RayScanBlocksTest : public ::testing::TestWithParam<int> {};

TEST_P(RayScanBlocksTest, EveryRayGivesTheBitsOfTheOneAtATimeScan) {
  const WallList walls = randomWalls(GetParam(), 11U + static_cast<unsigned>(GetParam()));
  std::mt19937 random(5);
  std::uniform_real_distribution<float> coordinate(-40.0F, 40.0F);
  std::uniform_real_distribution<float> heading(-4.0F, 4.0F);
  int hits = 0;
  for (int ray = 0; ray < 2000; ++ray) {
    const Vec2 origin(coordinate(random), coordinate(random));
    const float angle = heading(random);
    const float expected = oneAtATime(origin, angle, 60.0F, walls);
    ASSERT_EQ(bits(castRay(origin, angle, 60.0F, walls)), bits(expected))
        << "ray " << ray << " from (" << origin.x << ", " << origin.y << ") at " << angle;
    hits += expected < 60.0F ? 1 : 0;
  }
  EXPECT_GT(hits, 100);  // the rays meet walls, so the comparison says something
}

// Counts around the scan's blocks of walls: below, at and past one and two blocks.
INSTANTIATE_TEST_SUITE_P(WallCounts, RayScanBlocksTest, ::testing::Values(1, 5, 31, 32, 33, 63, 64, 65, 200));

struct EdgeCase {
  std::string name;
  std::vector<libtrq::map::MapSegment> segments;
  Vec2 origin;
  float heading;
};

void PrintTo(const EdgeCase& edge, std::ostream* out) { *out << edge.name; }

class RayScanEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(RayScanEdgeTest, GivesTheBitsOfTheOneAtATimeScan) {
  const EdgeCase& edge = GetParam();
  WallList walls;
  for (const auto& segment : edge.segments) {
    walls.emplace_back(segment);
  }
  EXPECT_EQ(bits(castRay(edge.origin, edge.heading, 100.0F, walls)),
            bits(oneAtATime(edge.origin, edge.heading, 100.0F, walls)));
}

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Rays whose answer hangs on one bit: ties, signed zeros, NaN and infinities.
const std::vector<EdgeCase>& edgeCases() {
  static const std::vector<EdgeCase> cases{
        EdgeCase{"no_walls", {}, Vec2(0.0F, 0.0F), 0.0F},
        EdgeCase{"parallel_wall", {wall(0, 5, 100, 5)}, Vec2(0.0F, 5.0F), 0.0F},
        EdgeCase{"through_an_end_point", {wall(30, 0, 30, 10)}, Vec2(0.0F, 10.0F), 0.0F},
        // The origin on a wall: +0 from one direction of the wall, -0 from the other; the later wins.
        EdgeCase{"zero_then_minus_zero", {wall(-1, -1, 1, 1), wall(1, 1, -1, -1)}, Vec2(0.0F, 0.0F), 0.0F},
        EdgeCase{"minus_zero_then_zero", {wall(1, 1, -1, -1), wall(-1, -1, 1, 1)}, Vec2(0.0F, 0.0F), 0.0F},
        EdgeCase{"wall_at_exactly_max_range", {wall(100, -5, 100, 5)}, Vec2(0.0F, 0.0F), 0.0F},
        EdgeCase{"nan_origin", {wall(30, -5, 30, 5), wall(40, -5, 40, 5)}, Vec2(kNan, 0.0F), 0.0F},
        EdgeCase{"infinite_heading", {wall(30, -5, 30, 5)}, Vec2(0.0F, 0.0F), kInf},
        EdgeCase{"infinite_wall", {wall(30, -kInf, 30, 5), wall(40, -5, 40, 5)}, Vec2(0.0F, 0.0F), 0.0F}};
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, RayScanEdgeTest, ::testing::ValuesIn(edgeCases()),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return info.param.name; });

TEST(RayScan, TheOriginOnAWallGivesTheSignOfTheLaterWall) {
  // Guards the two cases above: they only mean something while the two orders differ in sign.
  WallList forward_last{Wall(wall(1, 1, -1, -1)), Wall(wall(-1, -1, 1, 1))};
  WallList reversed_last{Wall(wall(-1, -1, 1, 1)), Wall(wall(1, 1, -1, -1))};
  EXPECT_FALSE(std::signbit(castRay(Vec2(0.0F, 0.0F), 0.0F, 100.0F, forward_last)));
  EXPECT_TRUE(std::signbit(castRay(Vec2(0.0F, 0.0F), 0.0F, 100.0F, reversed_last)));
}

// The scan is compiled for several vector levels and castRay runs the widest this processor has.
// Every level this processor runs must give the bits of the one-at-a-time scan; a level it lacks
// is skipped (and named), as is every level but the generic one where the choice is off.
class RayScanLevelTest : public ::testing::TestWithParam<VectorLevel> {
 protected:
  void SetUp() override {
    if (GetParam() > rayScanLevel()) {
      GTEST_SKIP() << "this processor runs " << vectorLevelName(rayScanLevel()) << ", not "
                   << vectorLevelName(GetParam());
    }
  }
};

TEST_P(RayScanLevelTest, RandomScenesGiveTheBitsOfTheOneAtATimeScan) {
  int hits = 0;
  for (const int count : {1, 7, 31, 32, 33, 64, 65, 200}) {  // around the blocks and every vector width
    const WallList walls = randomWalls(count, 23U + static_cast<unsigned>(count));
    std::mt19937 random(7U + static_cast<unsigned>(count));
    std::uniform_real_distribution<float> coordinate(-40.0F, 40.0F);
    std::uniform_real_distribution<float> heading(-4.0F, 4.0F);
    for (int ray = 0; ray < 500; ++ray) {
      const Vec2 origin(coordinate(random), coordinate(random));
      const float angle = heading(random);
      const float expected = oneAtATime(origin, angle, 60.0F, walls);
      ASSERT_EQ(bits(scanRayAtLevel(GetParam(), origin, angle, 60.0F, walls)), bits(expected))
          << count << " walls, ray " << ray << " from (" << origin.x << ", " << origin.y << ") at " << angle;
      hits += expected < 60.0F ? 1 : 0;
    }
  }
  EXPECT_GT(hits, 500);  // the rays meet walls, so the comparison says something
}

TEST_P(RayScanLevelTest, EdgeCasesGiveTheBitsOfTheOneAtATimeScan) {
  for (const EdgeCase& edge : edgeCases()) {
    WallList walls;
    for (const auto& segment : edge.segments) {
      walls.emplace_back(segment);
    }
    EXPECT_EQ(bits(scanRayAtLevel(GetParam(), edge.origin, edge.heading, 100.0F, walls)),
              bits(oneAtATime(edge.origin, edge.heading, 100.0F, walls)))
        << edge.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, RayScanLevelTest,
                         ::testing::Values(VectorLevel::kGeneric, VectorLevel::kX86_64V3, VectorLevel::kX86_64V4),
                         [](const ::testing::TestParamInfo<VectorLevel>& info) {
                           std::string name = vectorLevelName(info.param);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(RayScanDispatch, CastRayRunsTheWidestLevelThisProcessorRuns) {
  EXPECT_EQ(rayScanLevel(), libtrq::simd::widestVectorLevel());
}

TEST(RayScanDispatch, ALevelWiderThanTheProcessorIsRefusedByName) {
  if (rayScanLevel() == VectorLevel::kX86_64V4) {
    GTEST_SKIP() << "this processor runs every level";
  }
  const WallList walls{Wall(wall(30, -5, 30, 5))};
  try {
    scanRayAtLevel(VectorLevel::kX86_64V4, Vec2(0.0F, 0.0F), 0.0F, 100.0F, walls);
    FAIL() << "a level the processor lacks ran";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("x86-64-v4"), std::string::npos) << error.what();
  }
}

TEST(SensorPorts, EveryPortReadsExactlyWhenASlotIsListedForIt) {
  SimWorld world;
  world.set_map(WorldMap{100.0F, 100.0F, {}});
  world.set_pose(Pose2D(50.0F, 50.0F, 0.0F));
  world.attach_distance_sensor(5, 0.0F, 0.0F);
  world.attach_line_sensor(0, 0.0F, 0.0F);
  world.attach_distance_sensor(255, 0.0F, 0.0F);
  world.attach_line_sensor(200, 0.0F, 0.0F);
  world.detach_sensor(5);
  world.detach_sensor(200);
  world.attach_line_sensor(5, 0.0F, 0.0F);  // the port comes back as the other kind
  const SimWorld copy = world;
  for (int port = 0; port < 256; ++port) {
    const auto p = static_cast<std::uint8_t>(port);
    const bool listed = world.sensors().count(p) == 1;
    EXPECT_EQ(world.read_analog(p).has_value(), listed) << "port " << port;
    EXPECT_EQ(SimWorld(copy).read_analog(p), world.read_analog(p)) << "port " << port;
  }
  EXPECT_EQ(world.read_analog(5), kLineOffValue);  // a line sensor now, off any line
  EXPECT_EQ(world.read_analog(255), distanceToAnalog(50.0F, 100.0F));
}

}  // namespace
