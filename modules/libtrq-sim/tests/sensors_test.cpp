/*
 * Checks the simulated sensors: distanceToAnalog's reading curve against golden values, castRay
 * against walls from buildWalls, and SimWorld ports as line and distance sensors are attached,
 * replaced, detached and read. The fixture puts the robot at (10, 10) facing +x among two painted
 * lines and one wall, so each expected reading follows from those distances. The last test shows
 * how a mount offset and the robot's rotation centre combine into a world position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "libtrq/sim/sim_world.hpp"
#include "map_fixtures.hpp"
#include "sensors.hpp"
#include "wall_collision.hpp"

using namespace libtrq::sim;
using libtrq::sim::testing::line;
using libtrq::sim::testing::wall;
using libtrq::map::MapSegment;
using libtrq::map::WorldMap;

namespace {

struct CurveCase {
  float distance;
  std::uint16_t expected;
};

// Lets gtest name a failing golden case by its distance instead of dumping the struct's bytes.
void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.distance << " cm"; }

class DistanceCurveTest : public ::testing::TestWithParam<CurveCase> {};

TEST_P(DistanceCurveTest, MatchesTheSensorResponse) {
  EXPECT_EQ(distanceToAnalog(GetParam().distance, 100.0F), GetParam().expected);
}

// With a 100 cm range the readings are 727 at 3, 5 and 10 cm, fall to 188 at 45 cm and still read
// 188 at 60 cm; 0 cm reads 0, and 100 or 250 cm, at or past the range, read 275.
INSTANTIATE_TEST_SUITE_P(Golden, DistanceCurveTest,
                         ::testing::Values(CurveCase{0.0F, 0}, CurveCase{1.0F, 242}, CurveCase{3.0F, 727},
                                           CurveCase{5.0F, 727}, CurveCase{10.0F, 727}, CurveCase{10.01F, 634},
                                           CurveCase{15.0F, 519}, CurveCase{20.0F, 421}, CurveCase{30.0F, 279},
                                           CurveCase{44.99F, 199}, CurveCase{45.0F, 188}, CurveCase{60.0F, 188},
                                           CurveCase{100.0F, 275}, CurveCase{250.0F, 275}));

TEST(DistanceCurve, NanReadsZero) { EXPECT_EQ(distanceToAnalog(std::numeric_limits<float>::quiet_NaN(), 100.0F), 0); }

TEST(CastRay, NearestWallInFrontWithinTheSegment) {
  const WallList walls = buildWalls(WorldMap{0.0F, 0.0F, {wall(40, 0, 40, 100), wall(25, 0, 25, 10),
                                                          wall(20, 60, 20, 100), wall(0, 55, 100, 55)}});
  // The ray crosses the lines of (25, 0..10) and (20, 60..100) outside the segments; y = 55 is parallel.
  EXPECT_EQ(castRay(Vec2(10.0F, 50.0F), 0.0F, 100.0F, walls), 30.0F);
  // A 20 cm range stops short of the x = 40 wall 30 cm away, so the range itself comes back.
  EXPECT_EQ(castRay(Vec2(10.0F, 50.0F), 0.0F, 20.0F, walls), 20.0F);
  // Zero table sizes build no border, so nothing lies ahead of x = 50 and the full range is
  // returned.
  EXPECT_EQ(castRay(Vec2(50.0F, 50.0F), 0.0F, 100.0F, walls), 100.0F);
}

TEST(CastRay, ThickWallsAndBorderCount) {
  // The 4 cm wall's outline puts its near face at x = 58, 48 cm from the origin; at y = 90 the ray
  // passes over the wall's end at y = 80 and meets the border at x = 200, 190 cm away.
  const WallList walls = buildWalls(WorldMap{200.0F, 100.0F, {wall(60, 0, 60, 80, 4.0F)}});
  EXPECT_NEAR(castRay(Vec2(10.0F, 50.0F), 0.0F, 100.0F, walls), 48.0F, 1e-4F);
  EXPECT_NEAR(castRay(Vec2(10.0F, 90.0F), 0.0F, 300.0F, walls), 190.0F, 1e-4F);
}

class SensorWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A strafe of s puts a line sensor at y = 10 + s, and the wall at x = 40 is 30 cm straight
    // ahead of the robot.
    world.set_map(WorldMap{0.0F, 0.0F,
                           {line(0, 50, 100, 50, 0.0F), wall(40, 0, 40, 40),
                            line(0, 20, 100, 20, 2.0F)}});
    world.set_pose(Pose2D(10.0F, 10.0F, 0.0F));
  }
  SimWorld world;
};

TEST_F(SensorWorldTest, UnattachedAndDetachedPortsHaveNoValue) {
  EXPECT_FALSE(world.read_analog(0).has_value());
  world.attach_line_sensor(0, 0.0F, 0.0F);
  EXPECT_TRUE(world.read_analog(0).has_value());
  world.detach_sensor(0);
  EXPECT_FALSE(world.read_analog(0).has_value());
  // Detaching a port that is already empty must not throw.
  world.detach_sensor(0);
}

// Through the generic attach: every named kind reads, and a kind number the simulator does not
// know is attached but reads nothing, like an empty port.
TEST_F(SensorWorldTest, EveryKnownKindReadsAndAnUnknownKindReadsNothing) {
  for (const SensorSlotKind kind : {SensorSlotKind::LINE_SENSOR, SensorSlotKind::DISTANCE_SENSOR}) {
    world.attach_sensor(SensorSlot{kind, SensorMount{"", 0.0F, 0.0F, 5, 0.0F}, 0.0F, 100.0F});
    EXPECT_TRUE(world.read_analog(5).has_value()) << static_cast<int>(kind);
  }
  // Kind 7 is none of the named kinds; the port still holds the slot, as count shows, yet reads
  // nothing.
  world.attach_sensor(SensorSlot{static_cast<SensorSlotKind>(7), SensorMount{"", 0.0F, 0.0F, 5, 0.0F}, 0.0F, 100.0F});
  EXPECT_EQ(world.sensors().count(5), 1U);
  EXPECT_FALSE(world.read_analog(5).has_value());
}

TEST_F(SensorWorldTest, LineSensorBand) {
  struct Case {
    float strafe;
    std::uint16_t expected;
  };
  // Thin line at y = 50 counts within 0.75 cm; the 2 cm line at y = 20 within 1 cm.
  for (const Case c : {Case{40.0F, 0}, Case{39.3F, 0}, Case{39.2F, 1023}, Case{40.8F, 1023}, Case{10.9F, 0},
                       Case{11.1F, 1023}, Case{0.0F, 1023}}) {
    // 0 means on a line, 1023 off it: strafe 39.3 is 0.7 cm from y = 50, inside the band, and 39.2
    // is 0.8 cm away, outside; 10.9 is 0.9 cm from the 2 cm line's centre and 11.1 is 1.1 cm.
    world.attach_line_sensor(1, 0.0F, c.strafe, "line");
    EXPECT_EQ(world.read_analog(1), c.expected) << c.strafe;
    // is_sensor_on_black_line must agree with the port, true exactly where it reads 0.
    SensorMount mount;
    mount.strafe_cm = c.strafe;
    EXPECT_EQ(world.is_sensor_on_black_line(mount), c.expected == 0) << c.strafe;
  }
}

TEST_F(SensorWorldTest, WallAtExactlyMaxRangeReadsOutOfRange) {
  // The wall is 30 cm ahead: a range of exactly 30 counts as out of range and reads 275, while 31
  // gives the curve's 30 cm value, 279.
  world.attach_distance_sensor(2, 0.0F, 0.0F, 0.0F, 30.0F);
  EXPECT_EQ(world.read_analog(2), 275);
  world.attach_distance_sensor(2, 0.0F, 0.0F, 0.0F, 31.0F);
  EXPECT_EQ(world.read_analog(2), 279);
}

TEST_F(SensorWorldTest, MountAngleTurnsTheRay) {
  world.set_map(WorldMap{0.0F, 0.0F, {wall(0, 30, 100, 30)}});
  // Turned a quarter turn, the ray runs along +y from y = 10 to the wall at y = 30; facing +x it
  // runs parallel to the wall, and with no border nothing is met.
  world.attach_distance_sensor(3, 0.0F, 0.0F, 1.5707964F);
  EXPECT_EQ(world.read_analog(3), 421);  // 20 cm along +y
  world.attach_distance_sensor(3, 0.0F, 0.0F);
  EXPECT_EQ(world.read_analog(3), 275);
}

TEST_F(SensorWorldTest, AttachingReplacesTheOtherKind) {
  world.attach_line_sensor(4, 0.0F, 0.0F);
  EXPECT_EQ(world.read_analog(4), 1023);
  world.attach_distance_sensor(4, 0.0F, 0.0F);
  EXPECT_EQ(world.read_analog(4), 279);
  world.attach_line_sensor(4, 0.0F, 40.0F);
  EXPECT_EQ(world.read_analog(4), 0);
}

TEST(SensorPosition, RotationCentreOffsetsAreSubtracted) {
  RobotConfig robot;
  robot.rotation_center_forward_cm = 5.0F;
  robot.rotation_center_strafe_cm = 2.0F;
  SensorMount mount;
  mount.forward_cm = 5.0F;
  mount.strafe_cm = 2.0F;
  // The mount sits exactly on the rotation centre, so the sensor is at the pose whatever the
  // heading; one more centimetre of strafe at heading 0 moves it 1 cm towards +y.
  const Vec2 p = sensorWorldPosition(Pose2D(30.0F, 40.0F, 1.0F), robot, mount);
  EXPECT_EQ(p.x, 30.0F);
  EXPECT_EQ(p.y, 40.0F);
  mount.strafe_cm = 3.0F;
  const Vec2 left = sensorWorldPosition(Pose2D(30.0F, 40.0F, 0.0F), robot, mount);
  EXPECT_EQ(left.x, 30.0F);
  EXPECT_EQ(left.y, 41.0F);
}

}  // namespace
