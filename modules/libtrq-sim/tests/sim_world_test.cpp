/*
 * Exercises SimWorld through its public calls: ticking and the trace it builds, rejection of
 * non-finite steps, what configure, set_pose and set_map keep or reset, the wall-contact flag, the
 * table border, and a long scripted run hashed to a fixed value. The default robot's footprint
 * reaches 9 cm ahead of its centre, so driving into a wall at x = 60 or a border at x = 100 stops
 * it at 51 or 91.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "libtrq/sim/sim_world.hpp"
#include "map_fixtures.hpp"

using namespace libtrq::sim;
using libtrq::sim::testing::line;
using libtrq::sim::testing::wall;
using libtrq::map::MapSegment;
using libtrq::map::WorldMap;

namespace {

TEST(SimWorld, FreshWorldTicksInPlace) {
  SimWorld world;
  EXPECT_EQ(world.pose().x, 0.0F);
  EXPECT_TRUE(world.trace().empty());
  EXPECT_FALSE(world.read_analog(0).has_value());
  // A tick with no commands still records a pose, so the trace grows by one for each positive
  // step.
  world.tick(0.1F);
  ASSERT_EQ(world.trace().size(), 1U);
  EXPECT_EQ(world.trace()[0].x, 0.0F);
  EXPECT_EQ(world.trace()[0].theta, 0.0F);
}

TEST(SimWorld, NonFiniteStepIsRejectedBeforeAnythingMoves) {
  SimWorld world;
  world.set_motor_command(0, 100);
  world.tick(0.1F);
  const Pose2D before = world.pose();
  const float omega = world.wheel_omega_left();
  for (const float dt : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    // Infinite and NaN steps throw before anything changes: pose, wheel speed and trace stay as
    // they were after the first tick.
    EXPECT_THROW(world.tick(dt), std::invalid_argument);
  }
  EXPECT_EQ(world.pose().x, before.x);
  EXPECT_EQ(world.pose().theta, before.theta);
  EXPECT_EQ(world.wheel_omega_left(), omega);
  EXPECT_EQ(world.trace().size(), 1U);
  world.tick(-std::numeric_limits<float>::infinity());  // non-positive: ignored as before
  EXPECT_EQ(world.trace().size(), 1U);
}

TEST(SimWorld, TraceLifecycle) {
  SimWorld world;
  world.set_pose(Pose2D(10.0F, 20.0F, 0.5F));
  // set_pose itself records a pose, so the trace holds one entry before any tick.
  ASSERT_EQ(world.trace().size(), 1U);
  EXPECT_EQ(world.trace()[0].y, 20.0F);
  world.tick(0.1F);
  // Zero and negative steps do nothing and add no trace entry.
  world.tick(0.0F);
  world.tick(-1.0F);
  EXPECT_EQ(world.trace().size(), 2U);
  world.clear_trace();
  EXPECT_TRUE(world.trace().empty());
  for (int i = 0; i < 3; ++i) {
    world.tick(0.05F);
  }
  EXPECT_EQ(world.trace().size(), 3U);
}

TEST(SimWorld, SetPoseKeepsThetaUntilTheNextTick) {
  SimWorld world;
  world.set_pose(Pose2D(10.0F, 20.0F, 7.0F));
  EXPECT_EQ(world.pose().theta, 7.0F);
  world.tick(0.1F);
  // The heading is wrapped only when a tick runs: 7 rad becomes 7 − 2π.
  EXPECT_EQ(world.pose().theta, 7.0F - kTwoPi);
}

TEST(SimWorld, ConfigureStopsTheWheelsButKeepsPoseAndTrace) {
  SimWorld world;
  world.set_motor_command(0, 100);
  world.set_motor_command(1, 100);
  world.tick(0.1F);
  world.tick(0.1F);
  const Pose2D before = world.pose();
  // configure zeroes wheel speeds, yaw rate and motor targets, but leaves the pose and both traced
  // ticks.
  world.configure(RobotConfig{}, SimMotorMap{});
  EXPECT_EQ(world.wheel_omega_left(), 0.0F);
  EXPECT_EQ(world.yaw_rate_rad_s(), 0.0F);
  EXPECT_EQ(world.pose().x, before.x);
  EXPECT_EQ(world.trace().size(), 2U);
  world.tick(0.1F);
  EXPECT_EQ(world.pose().x, before.x);  // targets were zeroed too
}

TEST(SimWorld, TeleportKeepsWheelSpeeds) {
  SimWorld world;
  world.set_motor_command(0, 100);
  world.tick(0.1F);
  world.set_pose(Pose2D(5.0F, 5.0F, 0.0F));
  world.set_map(WorldMap{});
  // Neither teleporting nor a new map touches the wheel speed built up by the earlier tick.
  EXPECT_NEAR(world.wheel_omega_left(), 18.964F, 1e-3F);
}

TEST(SimWorld, MapViewFollowsSetMapAndEditsReachTheWalls) {
  SimWorld world;
  // The reference from map() stays bound to the world's map across set_map, and a segment pushed
  // through it takes part in collisions at the next tick.
  const WorldMap& view = world.map();
  world.set_map(WorldMap{120.0F, 80.0F, {}});
  EXPECT_EQ(view.table_width_cm, 120.0F);
  world.set_pose(Pose2D(50.0F, 40.0F, 0.0F));
  world.set_motor_command(0, 100);
  world.set_motor_command(1, 100);
  world.map().segments.push_back(wall(60, 0, 60, 80));
  for (int i = 0; i < 10; ++i) {
    world.tick(0.1F);
  }
  EXPECT_NEAR(world.pose().x, 51.0F, 1e-4F);
}

TEST(SimWorld, WallContactFollowsTheLastTick) {
  SimWorld world;
  world.set_map(WorldMap{0.0F, 0.0F, {wall(60, 0, 60, 100)}});
  world.set_pose(Pose2D(40.0F, 50.0F, 0.0F));
  // Contact is only ever set by a tick whose motion was blocked.
  EXPECT_FALSE(world.wall_contact());
  world.set_motor_command(0, 100);
  world.set_motor_command(1, 100);
  world.tick(0.1F);  // 5.7 cm: the front face reaches x = 54.7
  EXPECT_FALSE(world.wall_contact());
  world.tick(0.1F);  // stopped at the wall
  EXPECT_TRUE(world.wall_contact());
  EXPECT_NEAR(world.pose().x, 51.0F, 1e-4F);
  world.tick(0.0F);  // not a tick: the flag stays
  EXPECT_TRUE(world.wall_contact());
  world.set_motor_command(0, -100);
  world.set_motor_command(1, -100);
  for (int i = 0; i < 3; ++i) {
    world.tick(0.1F);  // the wheels reverse, then the robot backs away
  }
  EXPECT_FALSE(world.wall_contact());
  EXPECT_LT(world.pose().x, 51.0F);
  world.set_motor_command(0, 100);
  world.set_motor_command(1, 100);
  // Ticks until the wall is met again, at most five, so that set_pose below starts from a set
  // flag.
  for (int i = 0; i < 5 && !world.wall_contact(); ++i) {
    world.tick(0.1F);
  }
  ASSERT_TRUE(world.wall_contact());
  // Teleporting clears the flag without any tick.
  world.set_pose(Pose2D(10.0F, 50.0F, 0.0F));
  EXPECT_FALSE(world.wall_contact());
}

TEST(SimWorld, WallContactWithoutWallsIsFalse) {
  SimWorld world;
  world.set_motor_command(0, 100);
  world.set_motor_command(1, 100);
  for (int i = 0; i < 20; ++i) {
    world.tick(0.1F);
    ASSERT_FALSE(world.wall_contact()) << i;
  }
}

TEST(SimWorld, TableBorderKeepsTheRobotOnTheTable) {
  SimWorld world;
  world.set_map(WorldMap{100.0F, 50.0F, {}});
  world.set_pose(Pose2D(50.0F, 25.0F, 0.0F));
  world.set_motor_command(0, 100);
  world.set_motor_command(1, 100);
  for (int i = 0; i < 50; ++i) {
    world.tick(0.05F);
  }
  EXPECT_NEAR(world.pose().x, 91.0F, 1e-4F);
}

// FNV-1a over the bit patterns of every traced pose and every sensor reading.
class RunHash {
 public:
  // Hashes the float's exact bit pattern, so two runs match only if every value is bit-identical.
  void add(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    addBits(bits);
  }
  void addBits(std::uint32_t bits) {
    // Feeds the four bytes low byte first, each XORed in and then multiplied by the 64-bit FNV
    // prime; the shifts fix that order whatever the machine's byte order.
    for (int i = 0; i < 4; ++i) {
      hash_ = (hash_ ^ ((bits >> (8 * i)) & 0xFFU)) * 1099511628211ULL;
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  // The 64-bit FNV offset basis.
  std::uint64_t hash_ = 14695981039346656037ULL;
};

// Runs 1500 ticks on a map of lines and walls, cycling five 100-tick phases of motor commands with
// steps of 10 to 16 ms, hashes all four port readings after each tick, then every traced pose.
std::uint64_t scriptedRunHash() {
  SimWorld world;
  RobotConfig robot;
  robot.rotation_center_forward_cm = 2.0F;
  robot.rotation_center_strafe_cm = -1.0F;
  SimMotorMap motors;
  motors.viscous_drag_coeff = 0.5F;
  motors.coulomb_friction_rad_s2 = 3.0F;
  world.configure(robot, motors);
  world.set_map(WorldMap{180.0F, 120.0F,
                         {line(20, 60, 160, 60, 2.0F), wall(90, 0, 90, 50, 4.0F),
                          wall(120, 80, 150, 110), line(40, 20, 40, 100, 0.0F)}});
  world.set_pose(Pose2D(30.0F, 30.0F, 0.3F));
  world.attach_line_sensor(0, 6.0F, 0.0F);
  world.attach_line_sensor(1, 6.0F, 3.0F);
  world.attach_distance_sensor(2, 9.0F, 0.0F);
  world.attach_distance_sensor(3, 0.0F, 9.0F, 1.5707964F, 60.0F);
  RunHash hash;
  for (int i = 0; i < 1500; ++i) {
    const int phase = (i / 100) % 5;
    const std::int32_t left = phase == 1 ? -60 : (phase == 3 ? 30 : 100);
    const std::int32_t right = phase == 2 ? -40 : (phase == 4 ? 100 : 80);
    world.set_motor_command(0, left);
    world.set_motor_command(1, right);
    world.tick(0.01F + 0.001F * static_cast<float>(i % 7));
    for (std::uint8_t port = 0; port < 4; ++port) {
      // All four ports were attached above, so each read has a value to dereference.
      hash.addBits(*world.read_analog(port));
    }
  }
  for (const Pose2D& pose : world.trace()) {
    hash.add(pose.x);
    hash.add(pose.y);
    hash.add(pose.theta);
  }
  return hash.value();
}

TEST(SimWorld, ScriptedRunIsDeterministic) {
  const std::uint64_t first = scriptedRunHash();
  EXPECT_EQ(first, scriptedRunHash());
  // Besides repeatability, the fixed value catches changes that are deterministic but alter the
  // physics; the actual hash is printed on failure.
  EXPECT_EQ(first, 5776426679334536457ULL) << first;
}

}  // namespace
