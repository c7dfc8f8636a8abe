/*
 * Tests the wall geometry: how buildWalls turns map segments and the table border into thin walls,
 * the robot's footprint box, single contacts, and sweeps by simulateSegment and sweepFootprint
 * against a wall along x = 60, along with the step size, the iteration limit and the wall cache.
 * The default box reaches 9 cm ahead of the robot's centre, so head-on it stops at x = 51; the 40
 * cm robot reaches 20 cm and stops at x = 40.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wall_collision.hpp"
#include "map_fixtures.hpp"

using namespace libtrq::sim;
using libtrq::sim::testing::wall;
using libtrq::map::MapSegment;
using libtrq::map::WorldMap;

namespace {

// Every built wall is a thin WALL segment, whatever stroke the map segment it came from had.
void expectSegment(const Wall& actual, const MapSegment& expected) {
  EXPECT_EQ(actual.segment.kind, libtrq::map::WALL);
  EXPECT_EQ(actual.segment.x1, expected.x1);
  EXPECT_EQ(actual.segment.y1, expected.y1);
  EXPECT_EQ(actual.segment.x2, expected.x2);
  EXPECT_EQ(actual.segment.y2, expected.y2);
  EXPECT_EQ(actual.segment.stroke_width_cm, 0.0F);
}

void expectWalls(const WallList& actual, const std::vector<MapSegment>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    expectSegment(actual[i], expected[i]);
  }
}

TEST(BuildWalls, EmptyMapHasNoWalls) { EXPECT_TRUE(buildWalls(WorldMap{}).empty()); }

TEST(BuildWalls, TableBorderGoesRound) {
  // The four edges run on from one another, each starting where the last ended.
  expectWalls(buildWalls(WorldMap{100.0F, 50.0F, {}}),
              {wall(0, 0, 100, 0), wall(100, 0, 100, 50), wall(100, 50, 0, 50), wall(0, 50, 0, 0)});
}

// A zero height leaves no border even though the width is set.
TEST(BuildWalls, BorderNeedsBothSizes) { EXPECT_TRUE(buildWalls(WorldMap{100.0F, 0.0F, {}}).empty()); }

TEST(BuildWalls, ThinThickAndDegenerateWalls) {
  const MapSegment painted = libtrq::sim::testing::line(0, 0, 10, 10, 2.0F);
  const MapSegment unknown{7, 0, 0, 10, 10, 0.0F};
  const WorldMap map{0.0F, 0.0F,
                     {painted, wall(5, 5, 6, 6, 0.005F), unknown, wall(0, 0, 10, 0, 2.0F), wall(3, 3, 3, 3, 2.0F)}};
  // The painted line and the kind-7 segment yield nothing, the 0.005 cm stroke stays one thin
  // wall, the 2 cm wall becomes a closed outline 1 cm either side, and the zero-length thick wall
  // stays a single point wall instead of a box.
  expectWalls(buildWalls(map), {wall(5, 5, 6, 6), wall(0, 1, 10, 1), wall(10, 1, 10, -1), wall(10, -1, 0, -1),
                                wall(0, -1, 0, 1), wall(3, 3, 3, 3)});
}

TEST(BuildWalls, NegativeThicknessIsThin) {
  // A negative stroke is treated as no thickness.
  expectWalls(buildWalls(WorldMap{0.0F, 0.0F, {wall(0, 0, 10, 0, -3.0F)}}), {wall(0, 0, 10, 0)});
}

TEST(FootprintBox, RotationCentreOffsetsHaveOppositeStrafeSign) {
  RobotConfig robot;
  robot.rotation_center_forward_cm = 4.0F;
  robot.rotation_center_strafe_cm = 2.0F;
  // A rotation centre 4 cm forward and 2 cm to the strafe side puts the box centre at x − 4 but y
  // + 2; the default robot's half sizes are both 9.
  const FootprintBox box = footprintBox(Pose2D(10.0F, 10.0F, 0.0F), robot);
  EXPECT_EQ(box.centre.x, 6.0F);
  EXPECT_EQ(box.centre.y, 12.0F);
  EXPECT_EQ(box.half_length, 9.0F);
  EXPECT_EQ(box.half_width, 9.0F);
}

TEST(WallContact, DepthAndNormalPointTowardsTheBox) {
  // At x = 52 the box's front face is at 61, 1 cm past the wall; the normal points from the wall
  // to the box, −x here and +x for a box on the far side, and direction runs along the wall from
  // its first end to its second.
  const WallContact left = testWallContact(Pose2D(52.0F, 50.0F, 0.0F), RobotConfig{}, wall(60, 0, 60, 100));
  ASSERT_TRUE(left.hit);
  EXPECT_FLOAT_EQ(left.depth, 1.0F);
  EXPECT_FLOAT_EQ(left.normal.x, -1.0F);
  EXPECT_FLOAT_EQ(left.direction.y, 1.0F);
  const WallContact right = testWallContact(Pose2D(68.0F, 50.0F, 0.0F), RobotConfig{}, wall(60, 0, 60, 100));
  ASSERT_TRUE(right.hit);
  EXPECT_FLOAT_EQ(right.normal.x, 1.0F);
}

TEST(WallContact, TouchingPastTheEndOrDegenerateIsNoHit) {
  const RobotConfig robot;
  // A face exactly at x = 60 only touches; at y = 120 the box spans 111 to 129, past the wall's
  // end at 100; a zero-length wall never hits.
  EXPECT_FALSE(testWallContact(Pose2D(51.0F, 50.0F, 0.0F), robot, wall(60, 0, 60, 100)).hit);
  EXPECT_FALSE(testWallContact(Pose2D(55.0F, 120.0F, 0.0F), robot, wall(60, 0, 60, 100)).hit);
  EXPECT_FALSE(testWallContact(Pose2D(55.0F, 50.0F, 0.0F), robot, wall(60, 50, 60, 50)).hit);
}

struct SweepCase {
  const char* name;
  Pose2D start;
  Pose2D target;
  Pose2D expected;
};

class SweepTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(SweepTest, EndsAtExpectedPose) {
  const SweepCase c = GetParam();
  const std::vector<Pose2D> visited =
      simulateSegment(c.start, c.target, RobotConfig{}, buildWalls(WorldMap{0.0F, 0.0F, {wall(60, 0, 60, 100)}}));
  ASSERT_FALSE(visited.empty());
  EXPECT_NEAR(visited.back().x, c.expected.x, 1e-4F);
  EXPECT_NEAR(visited.back().y, c.expected.y, 1e-4F);
  EXPECT_NEAR(visited.back().theta, c.expected.theta, 1e-6F);
}

// Sliding cases end at x = 51 and the target's y, and their expected heading is the slide's
// direction, π/2 up and −π/2 down, although start and target headings are both 0; a start already
// overlapping the wall can still move away freely.
INSTANTIATE_TEST_SUITE_P(
    Golden, SweepTest,
    ::testing::Values(SweepCase{"HeadOn", {50, 50, 0}, {70, 50, 0}, {51, 50, 0}},
                      SweepCase{"SlidesAlongTheWall", {50, 50, 0}, {70, 70, 0}, {51, 70, 1.5707964F}},
                      SweepCase{"SlidesDownTheWall", {50, 50, 0}, {70, 30, 0}, {51, 30, -1.5707964F}},
                      SweepCase{"DrivesAwayFromAnOverlappedWall", {55, 50, 0}, {45, 50, 0}, {45, 50, 0}},
                      SweepCase{"FreeMotionInSteps", {10, 10, 0}, {13.5F, 10, 0.2F}, {13.5F, 10, 0.2F}}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

struct ContactCase {
  const char* name;
  Pose2D start;
  Pose2D target;
  bool wall_contact;
};

class SweepContactTest : public ::testing::TestWithParam<ContactCase> {};

// The flag only reports what the sweep did: the poses are those of simulateSegment, bit for bit.
TEST_P(SweepContactTest, FlagsBlockingContactsOnly) {
  const ContactCase c = GetParam();
  RobotConfig long_robot;
  long_robot.length_cm = 40.0F;
  const WallList walls = buildWalls(WorldMap{0.0F, 0.0F, {wall(60, 0, 60, 100)}});
  const Sweep sweep = sweepFootprint(c.start, c.target, long_robot, walls);
  EXPECT_EQ(sweep.wall_contact, c.wall_contact);
  const std::vector<Pose2D> visited = simulateSegment(c.start, c.target, long_robot, walls);
  ASSERT_EQ(sweep.visited.size(), visited.size());
  for (std::size_t i = 0; i < visited.size(); ++i) {
    EXPECT_EQ(std::memcmp(&sweep.visited[i], &visited[i], sizeof(Pose2D)), 0) << i;
  }
}

// The 40 cm robot's front face is at x + 20: it touches the wall at x = 60 from x = 40 on.
INSTANTIATE_TEST_SUITE_P(
    Table, SweepContactTest,
    ::testing::Values(ContactCase{"FreeMotion", {10, 50, 0}, {30, 50, 0.2F}, false},
                      ContactCase{"StopsHeadOn", {30, 50, 0}, {50, 50, 0}, true},
                      ContactCase{"SlidesAlong", {30, 50, 0}, {50, 70, 0}, true},
                      ContactCase{"StopsExactlyAtTheFace", {30, 50, 0}, {40, 50, 0}, false},
                      ContactCase{"DrivesAwayFromAnOverlap", {45, 50, 0}, {30, 50, 0}, false},
                      ContactCase{"TurnsInPlaceAcrossTheWall", {41, 50, 0}, {41, 50, 1.5707964F}, false}),
    [](const ::testing::TestParamInfo<ContactCase>& info) { return std::string(info.param.name); });

TEST(SimulateSegment, FreeMotionVisitsOnePosePerStep) {
  const WallList far_wall = buildWalls(WorldMap{0.0F, 0.0F, {wall(500, 0, 500, 10)}});
  // Free motion advances at most 1 cm per step and leaves out the start: 3.5 cm gives poses at 1,
  // 2, 3 and 3.5.
  const std::vector<Pose2D> visited = simulateSegment({0, 0, 0}, {3.5F, 0, 0}, RobotConfig{}, far_wall);
  ASSERT_EQ(visited.size(), 4U);
  EXPECT_EQ(visited[0].x, 1.0F);
  EXPECT_EQ(visited[3].x, 3.5F);
}

TEST(SimulateSegment, PureTurnIsNeverBlocked) {
  RobotConfig long_robot;
  long_robot.length_cm = 40.0F;
  const WallList walls = buildWalls(WorldMap{0.0F, 0.0F, {wall(60, 0, 60, 100)}});
  // Turning to face along y swings the 40 cm body across the wall at x = 60.
  const std::vector<Pose2D> visited = simulateSegment({51, 50, 0}, {51, 50, 1.5707964F}, long_robot, walls);
  ASSERT_FALSE(visited.empty());
  EXPECT_EQ(visited.back().x, 51.0F);
  EXPECT_NEAR(visited.back().theta, 1.5707964F, 1e-6F);
  EXPECT_EQ(visited.size(), 18U);  // 90° in 5° steps
}

TEST(SimulateSegment, DeepestBlockingWallWins) {
  // The first wall in the list overlaps the candidate by 0.3 cm, the second by 0.5 cm.
  const WallList walls = buildWalls(WorldMap{0.0F, 0.0F, {wall(60.2F, 0, 60.2F, 100), wall(60, 0, 60, 100)}});
  // From x = 50.5 a 1 cm step puts the front face at 60.5; the deeper wall at 60 decides the stop,
  // 60 − 9 = 51, where the first wall alone would give 51.2.
  const std::vector<Pose2D> visited = simulateSegment({50.5F, 50, 0}, {70, 50, 0}, RobotConfig{}, walls);
  ASSERT_FALSE(visited.empty());
  EXPECT_EQ(visited.back().x, 51.0F);
}

TEST(SimulateSegment, IterationLimitTruncatesAndReports) {
  const WallList far_wall = buildWalls(WorldMap{0.0F, 0.0F, {wall(-100, -100, -90, -100)}});
  ::testing::internal::CaptureStderr();
  // 5000 cm at 1 cm per step would need 5000 poses; the sweep stops after 4000, at x = 4000, and
  // writes one stderr line naming where it stopped. The only wall lies off the path.
  const std::vector<Pose2D> visited = simulateSegment({0, 0, 0}, {5000, 0, 0}, RobotConfig{}, far_wall);
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, "[kestrix-sim] simulateSegment: hit iteration limit (4000); physics truncated at (4000.0, 0.0)\n");
  ASSERT_EQ(visited.size(), 4000U);
  EXPECT_EQ(visited.back().x, 4000.0F);
}

TEST(SimulateSegment, ShortMotionPrintsNothing) {
  const WallList walls = buildWalls(WorldMap{0.0F, 0.0F, {wall(60, 0, 60, 100)}});
  ::testing::internal::CaptureStderr();
  // A blocked sweep within the limit writes nothing to stderr.
  simulateSegment({50, 50, 0}, {70, 70, 0}, RobotConfig{}, walls);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(WallCache, RebuildsOnlyWhenTheMapChanges) {
  WallCache cache;
  WorldMap map{100.0F, 50.0F, {}};
  // The same map gives back the 4 border walls; a pushed segment and an in-place coordinate change
  // each force a rebuild. Index 0 being the thick wall's outline shows map segments come before
  // the border.
  const WallList* first = &cache.walls(map);
  EXPECT_EQ(first->size(), 4U);
  EXPECT_EQ(cache.walls(map).size(), 4U);
  map.segments.push_back(wall(10, 10, 20, 10, 2.0F));
  EXPECT_EQ(cache.walls(map).size(), 8U);
  map.segments[0].x2 = 30.0F;
  expectSegment(cache.walls(map)[0], wall(10, 11, 30, 11));
}

}  // namespace
