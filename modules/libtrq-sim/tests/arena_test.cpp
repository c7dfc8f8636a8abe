/*
 * Checks Arena, the multi-robot simulator, against SimWorld and against itself. A one-robot arena
 * must match a SimWorld with the same records bit for bit, and a standing robot must block a mover
 * like a thick wall of its outline. Range sensors must see other robots while line sensors ignore
 * them, and turning the broad phase off must change no bit. Crowded tables must end with no
 * overlaps and no iteration-limit complaint. Placements, names, table sharing and ArenaBatch,
 * which steps many equal-sized arenas into flat arrays, are checked for what they accept and
 * refuse. Fixed seeds make every run repeat.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "libtrq/sim/arena.hpp"
#include "libtrq/sim/arena_batch.hpp"
#include "libtrq/sim/imperfections.hpp"
#include "libtrq/sim/sim_world.hpp"
#include "map_fixtures.hpp"

using namespace libtrq::sim;
using libtrq::map::MapSegment;
using libtrq::map::WorldMap;
using libtrq::sim::testing::line;
using libtrq::sim::testing::wall;

namespace {

// Gives names r0, r1 and so on, so a crowd of robots gets the unique names add_robot requires.
std::string robotName(std::size_t k) { return std::string("r").append(std::to_string(k)); }

// Compares floats by bit pattern, so +0 and -0 count as different and two identical NaNs count as
// equal.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

void expectSameBits(const Pose2D& a, const Pose2D& b, const std::string& where) {
  EXPECT_EQ(bits(a.x), bits(b.x)) << where;
  EXPECT_EQ(bits(a.y), bits(b.y)) << where;
  EXPECT_EQ(bits(a.theta), bits(b.theta)) << where;
}

// A table of seeded walls, thin and thick, with a painted line; `walls` = 0 leaves the table empty.
WorldMap randomTable(std::mt19937& rng, int walls) {
  std::uniform_real_distribution<float> x(0.0F, 240.0F);
  std::uniform_real_distribution<float> y(0.0F, 160.0F);
  std::uniform_real_distribution<float> length(3.0F, 30.0F);
  std::vector<MapSegment> segments;
  for (int k = 0; k < walls; ++k) {
    const float x0 = x(rng);
    const float y0 = y(rng);
    // Walls with k a multiple of three are thin (width 0); the rest get 2 × (k mod 4). For example
    // k = 1 gives 2, k = 2 gives 4, k = 7 gives 6, and k = 4 gives 0, so some other walls are thin
    // too.
    const float width = (k % 3 == 0) ? 0.0F : 2.0F * static_cast<float>(k % 4);
    // Even k run along x and odd k along y. With lengths of 3 to 30 cm from any start, a wall may
    // reach past the 240 by 160 border.
    segments.push_back(k % 2 == 0 ? wall(x0, y0, x0 + length(rng), y0, width) : wall(x0, y0, x0, y0 + length(rng), width));
  }
  // The painted line at y = 80 is added even when walls is 0, so line sensors always have
  // something to read.
  segments.push_back(line(10.0F, 80.0F, 230.0F, 80.0F, 2.0F));
  return WorldMap{240.0F, 160.0F, segments};
}

struct RobotSetup {
  RobotConfig robot;
  SimMotorMap motors;
  Pose2D start;
};

// Builds robots with sides of 8 to 22 cm and a rotation centre within 3 cm of the middle. About 30
// % are mecanum and half have 20 rad/s² Coulomb friction. The start lies 20 cm inside the table
// edges but may land on a wall, so callers pass add_robot's trailing true, which BadPlacement
// shows makes it accept an overlapping start.
RobotSetup randomRobot(std::mt19937& rng) {
  std::uniform_real_distribution<float> unit(0.0F, 1.0F);
  RobotSetup setup;
  setup.robot.width_cm = 8.0F + 14.0F * unit(rng);
  setup.robot.length_cm = 8.0F + 14.0F * unit(rng);
  setup.robot.rotation_center_forward_cm = -3.0F + 6.0F * unit(rng);
  if (unit(rng) < 0.3F) {
    setup.motors.kind = DrivetrainKind::MECANUM;
  }
  setup.motors.coulomb_friction_rad_s2 = unit(rng) < 0.5F ? 0.0F : 20.0F;
  setup.start = Pose2D(20.0F + 200.0F * unit(rng), 20.0F + 120.0F * unit(rng), -3.1F + 6.2F * unit(rng));
  return setup;
}

// Puts a line sensor on port 0 and two range sensors on ports 2 and 5. The port 5 sensor sits 9 cm
// to the side, is turned by π/2 and reaches 30 cm instead of 100 cm. The test reads ports 0, 2 and
// 5 back every step.
std::vector<SensorSlot> sensorSet() {
  return {lineSensorSlot(0, 6.0F, 2.0F, ""), distanceSensorSlot(2, 9.0F, 0.0F, 0.0F, 100.0F, ""),
          distanceSensorSlot(5, 0.0F, 9.0F, 1.5707964F, 30.0F, "")};
}

// A one-robot arena and a SimWorld with the same records, driven by the same random script.
class OneRobotArena : public ::testing::TestWithParam<int> {};

// Seeds 1 to 9 are run; seed mod 3 picks 5, 60 or 0 walls, so each wall count gets three seeds.
TEST_P(OneRobotArena, StepsBitForBitAsSimWorld) {
  std::mt19937 rng(static_cast<std::uint32_t>(GetParam()));
  const int wall_counts[] = {0, 5, 60};
  const WorldMap table = randomTable(rng, wall_counts[GetParam() % 3]);
  const RobotSetup setup = randomRobot(rng);
  SimWorld world;
  world.configure(setup.robot, setup.motors);
  world.set_map(table);
  world.set_pose(setup.start);
  Arena arena(table);
  // The trailing true lets a random start that overlaps a wall through; SimWorld's set_pose gets
  // the same pose.
  arena.add_robot("solo", setup.robot, setup.motors, setup.start, true);
  for (const SensorSlot& slot : sensorSet()) {
    world.attach_sensor(slot);
    arena.attach_sensor(0, slot);
  }
  std::uniform_int_distribution<int> percent(-100, 100);
  std::uniform_int_distribution<int> swerve(-30, 30);
  int contacts = 0;
  for (int step = 0; step < 1500; ++step) {
    if (step % 100 == 0) {
      const int base = percent(rng);  // mostly straight, so that the robot reaches the walls
      for (std::uint8_t port = 0; port < 4; ++port) {
        const int command = base + swerve(rng);
        world.set_motor_command(port, command);
        arena.set_motor_command(0, port, command);
      }
    }
    // Steps 5, 102, 199 and so on use dt = 0, so a zero-length tick is compared between the two as
    // well.
    const float dt = step % 97 == 5 ? 0.0F : 0.01F;
    world.tick(dt);
    arena.tick(dt);
    const std::string where = "step " + std::to_string(step);
    expectSameBits(arena.robot(0).pose, world.pose(), where);
    EXPECT_EQ(arena.robot(0).wall_contact, world.wall_contact()) << where;
    EXPECT_EQ(bits(arena.robot(0).drive.yaw_rate_rad_s), bits(world.yaw_rate_rad_s())) << where;
    // A lone robot has no one to touch, so robot_contact must stay empty.
    EXPECT_FALSE(arena.robot(0).robot_contact.has_value());
    for (const std::uint8_t port : {0, 2, 5}) {
      EXPECT_EQ(arena.read_analog(0, port), world.read_analog(port)) << where << " port " << int(port);
    }
    contacts += world.wall_contact() ? 1 : 0;
  }
  // An empty table has no wall to reach, so contact is demanded only when walls were drawn.
  if (wall_counts[GetParam() % 3] > 0) {
    EXPECT_GT(contacts, 0) << "the script never reached a wall, so the sweep went untested";
  }
}

INSTANTIATE_TEST_SUITE_P(RandomScripts, OneRobotArena, ::testing::Range(1, 10));

RobotConfig square(float side) {
  RobotConfig robot;
  robot.width_cm = side;
  robot.length_cm = side;
  return robot;
}

struct ApproachCase {
  const char* label;
  Pose2D a_start;
  float b_side;
  Pose2D b_pose;
  float min_x_gain_in_contact;  ///< how far A must get along x while touching B (it slid)
};

class RobotAgainstRobot : public ::testing::TestWithParam<ApproachCase> {};

// B stands still; the same rectangle as a thick wall in a SimWorld must take A the same way.
TEST_P(RobotAgainstRobot, BlocksAsAThickWallOfItsOutline) {
  const ApproachCase& c = GetParam();
  const RobotConfig robot = square(10.0F);
  Arena arena(WorldMap{240.0F, 160.0F, {}});
  arena.add_robot("a", robot, SimMotorMap{}, c.a_start);
  arena.add_robot("b", square(c.b_side), SimMotorMap{}, c.b_pose);
  const float half = c.b_side / 2.0F;
  SimWorld world;
  world.configure(robot, SimMotorMap{});
  world.set_map(WorldMap{240.0F, 160.0F,
                         {wall(c.b_pose.x - half, c.b_pose.y, c.b_pose.x + half, c.b_pose.y, c.b_side)}});
  world.set_pose(c.a_start);
  for (std::uint8_t port = 0; port < 2; ++port) {
    arena.set_motor_command(0, port, 60);
    world.set_motor_command(port, 60);
  }
  // NaN means no contact yet. The x of the first contact tick is kept to measure how far A got
  // along x while touching.
  float first_contact_x = NAN;
  for (int step = 0; step < 300; ++step) {
    arena.tick(0.01F);
    world.tick(0.01F);
    const Pose2D a = arena.robot(0).pose;
    // The corners of the two outlines round differently in the last bits, and a robot held at
    // the far corner of a wall jitters there by a few millimetres from tick to tick.
    ASSERT_NEAR(a.x, world.pose().x, 0.5F) << step;
    ASSERT_NEAR(a.y, world.pose().y, 0.5F) << step;
    ASSERT_NEAR(a.theta, world.pose().theta, 1e-4F) << step;
    // B is a robot, so touching it must set robot_contact and never wall_contact.
    EXPECT_FALSE(arena.robot(0).wall_contact) << step;
    const bool contact = arena.robot(0).robot_contact.has_value();
    EXPECT_EQ(contact, world.wall_contact()) << step;
    if (contact) {
      EXPECT_EQ(*arena.robot(0).robot_contact, 1U);
      EXPECT_EQ(arena.robot(1).robot_contact, std::optional<std::size_t>(0U)) << "both robots see the contact";
      first_contact_x = std::isnan(first_contact_x) ? a.x : first_contact_x;
    }
  }
  ASSERT_FALSE(std::isnan(first_contact_x)) << "A never reached B";
  // head_on and turned_b ask for no gain, so A may stop dead there; oblique must slide at least 10
  // cm along x while touching.
  EXPECT_GE(arena.robot(0).pose.x - first_contact_x, c.min_x_gain_in_contact);
  expectSameBits(arena.robot(1).pose, c.b_pose, "B was run into and never moved");
}

INSTANTIATE_TEST_SUITE_P(
    Approaches, RobotAgainstRobot,
    ::testing::Values(ApproachCase{"head_on", Pose2D(40.0F, 80.0F, 0.0F), 18.0F, Pose2D(100.0F, 86.0F, 0.0F), 0.0F},
                      ApproachCase{"oblique", Pose2D(20.0F, 20.0F, 0.4F), 40.0F, Pose2D(60.0F, 60.0F, 0.0F), 10.0F},
                      ApproachCase{"turned_b", Pose2D(30.0F, 80.0F, 0.0F), 20.0F, Pose2D(90.0F, 90.0F, 0.0F), 0.0F}),
    [](const auto& info) { return std::string(info.param.label); });

// The looker's ray starts at its centre, points along +x and reaches 100 cm; 275 is the reading it
// gives with nothing in range. The 4 cm line lies under the looker, and the line sensor must read
// 0 whether or not the target is there.
TEST(Arena, RangeSensorsSeeOtherRobotsAndLineSensorsDoNot) {
  const WorldMap table{240.0F, 160.0F, {line(0.0F, 80.0F, 240.0F, 80.0F, 4.0F)}};
  Arena arena(table);
  arena.add_robot("looker", square(10.0F), SimMotorMap{}, Pose2D(50.0F, 80.0F, 0.0F));
  arena.attach_sensor(0, distanceSensorSlot(3, 0.0F, 0.0F, 0.0F, 100.0F, ""));
  arena.attach_sensor(0, lineSensorSlot(4, 0.0F, 0.0F, ""));
  const std::uint16_t open = *arena.read_analog(0, 3);
  EXPECT_EQ(open, 275U) << "nothing within the ray's 100 cm";
  arena.add_robot("target", square(20.0F), SimMotorMap{}, Pose2D(80.0F, 80.0F, 0.3F));
  // The reference SimWorld has only the same range sensor, and its map and pose are set further
  // down before it is read.
  SimWorld reference;
  reference.attach_sensor(distanceSensorSlot(3, 0.0F, 0.0F, 0.0F, 100.0F, ""));
  const std::uint16_t seen = *arena.read_analog(0, 3);
  EXPECT_NE(seen, open);
  EXPECT_EQ(*arena.read_analog(0, 4), 0U) << "line under the looker, target or not";
  // The target's own rays do not see itself.
  arena.attach_sensor(1, distanceSensorSlot(1, 0.0F, 0.0F, 0.0F, 100.0F, ""));
  EXPECT_EQ(*arena.read_analog(1, 1), 275U);
  // The reading is the one of a wall at the target's near side (about 20 cm from the looker).
  reference.set_map(WorldMap{240.0F, 160.0F, {wall(70.0F, 60.0F, 70.0F, 100.0F)}});
  reference.set_pose(Pose2D(50.0F, 80.0F, 0.0F));
  arena.set_pose(1, Pose2D(80.0F, 80.0F, 0.0F));
  EXPECT_EQ(arena.read_analog(0, 3), reference.read_analog(3));
}

// Places 40 robots of side 9 on a table with 30 walls. Placements refused with invalid_argument
// are drawn again until 40 stand, and each robot gets a 60 cm forward ray.
TEST(Arena, BroadPhaseChangesNoBit) {
  std::mt19937 rng(7);
  const WorldMap table = randomTable(rng, 30);
  Arena gridded(table);
  std::uniform_real_distribution<float> x(10.0F, 230.0F);
  std::uniform_real_distribution<float> y(10.0F, 150.0F);
  std::uniform_real_distribution<float> heading(-3.1F, 3.1F);
  while (gridded.size() < 40) {
    try {
      gridded.add_robot(robotName(gridded.size()), square(9.0F), SimMotorMap{},
                        Pose2D(x(rng), y(rng), heading(rng)));
    } catch (const std::invalid_argument&) {
      // overlapping start: draw again
    }
  }
  for (std::size_t r = 0; r < gridded.size(); ++r) {
    gridded.attach_sensor(r, distanceSensorSlot(1, 4.0F, 0.0F, 0.0F, 60.0F, ""));
  }
  // The copy is taken after the sensors are attached, so both arenas hold the same robots, sensors
  // and poses; only the broad phase differs.
  Arena scanned = gridded;
  scanned.set_broad_phase(false);
  std::uniform_int_distribution<int> percent(-100, 100);
  int robot_contacts = 0;
  for (int step = 0; step < 400; ++step) {
    if (step % 25 == 0) {
      for (std::size_t r = 0; r < gridded.size(); ++r) {
        for (std::uint8_t port = 0; port < 2; ++port) {
          const int command = percent(rng);
          gridded.set_motor_command(r, port, command);
          scanned.set_motor_command(r, port, command);
        }
      }
    }
    gridded.tick(0.02F);
    scanned.tick(0.02F);
    for (std::size_t r = 0; r < gridded.size(); ++r) {
      const std::string where = "step " + std::to_string(step) + " robot " + std::to_string(r);
      expectSameBits(gridded.robot(r).pose, scanned.robot(r).pose, where);
      EXPECT_EQ(gridded.robot(r).robot_contact, scanned.robot(r).robot_contact) << where;
      EXPECT_EQ(gridded.robot(r).wall_contact, scanned.robot(r).wall_contact) << where;
      EXPECT_EQ(gridded.read_analog(r, 1), scanned.read_analog(r, 1)) << where;
      robot_contacts += gridded.robot(r).robot_contact ? 1 : 0;
    }
  }
  // Without at least one robot contact, the bit comparison would never have covered
  // robot-against-robot steps.
  EXPECT_GT(robot_contacts, 0) << "no robot met another, so the comparison missed the contacts";
}

// Places 36 robots of side 12 on a 6 by 6 grid with 30 cm spacing, at headings 0.7·k. All drive at
// 80 % on both ports for 6 s.
TEST(Arena, RobotsNeverEndInsideEachOtherWhileDriving) {
  // Many robots that only drive straight (no turning in place) on a crowded table.
  Arena arena(WorldMap{200.0F, 200.0F, {}});
  for (int k = 0; k < 36; ++k) {
    const float x = 20.0F + 30.0F * static_cast<float>(k % 6);
    const float y = 20.0F + 30.0F * static_cast<float>(k / 6);
    arena.add_robot(robotName(static_cast<std::size_t>(k)), square(12.0F), SimMotorMap{}, Pose2D(x, y, 0.7F * static_cast<float>(k)));
    arena.set_motor_command(static_cast<std::size_t>(k), 0, 80);
    arena.set_motor_command(static_cast<std::size_t>(k), 1, 80);
  }
  for (int step = 0; step < 300; ++step) {
    arena.tick(0.02F);
  }
  // A fresh arena re-adds each final pose one by one. add_robot throws when a robot overlaps one
  // already added, so no throw means no two final footprints overlap.
  Arena probe(WorldMap{});
  for (std::size_t r = 0; r < arena.size(); ++r) {
    // Each final pose, added one by one, overlaps none of the others.
    EXPECT_NO_THROW(probe.add_robot(arena.robot(r).name, square(12.0F), SimMotorMap{}, arena.robot(r).pose))
        << arena.robot(r).name;
  }
}

// k / 39 reaches 25, so the last row stands at y = 1040, inside the 1080 cm table. Motor 0 runs at
// 56 to 60 % against 56 % on motor 1, so most robots curve a little.
TEST(Arena, RobotSqueezedBetweenOthersStopsWithoutRunningOutOfIterations) {
  // A crowd on a lattice, each robot heading its own way: within a second robots press into
  // gaps between neighbours, where sliding off one pushes into the other.
  constexpr std::size_t kCols = 39;
  Arena arena(WorldMap{40.0F * (kCols + 1), 40.0F * 27.0F, {}});
  for (std::size_t k = 0; k < 1000; ++k) {
    const Pose2D start(40.0F * static_cast<float>(k % kCols + 1), 40.0F * static_cast<float>(k / kCols + 1),
                       2.3999632F * static_cast<float>(k));
    arena.add_robot(robotName(k), RobotConfig{}, SimMotorMap{}, start);
    arena.set_motor_command(k, 0, 56 + static_cast<int>(k % 5));
    arena.set_motor_command(k, 1, 56);
  }
  ::testing::internal::CaptureStderr();
  for (int step = 0; step < 200; ++step) {
    arena.tick(0.01F);
  }
  const std::string complaints = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(complaints.find("iteration limit"), std::string::npos) << complaints;
}

struct PlacementCase {
  const char* label;
  Pose2D pose;
  const char* message;
};

class BadPlacement : public ::testing::TestWithParam<PlacementCase> {};

// "first" stands at (50, 50) with side 18, and a 4 cm wall runs along x = 120 from y = 0 to 60. In
// the wall case, the mover's edge at 115 + 9 = 124 reaches into the wall. In the border case, 5 -
// 9 is below 0. After the refusal the arena still holds one robot, and the same pose with the
// trailing true is accepted as index 1.
TEST_P(BadPlacement, IsRefusedNamingWhatItOverlaps) {
  Arena arena(WorldMap{240.0F, 160.0F, {wall(120.0F, 0.0F, 120.0F, 60.0F, 4.0F)}});
  arena.add_robot("first", square(18.0F), SimMotorMap{}, Pose2D(50.0F, 50.0F, 0.0F));
  try {
    arena.add_robot("second", square(18.0F), SimMotorMap{}, GetParam().pose);
    FAIL() << "placed";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("'second'"), std::string::npos) << error.what();
  }
  EXPECT_EQ(arena.size(), 1U);
  EXPECT_EQ(arena.add_robot("second", square(18.0F), SimMotorMap{}, GetParam().pose, true), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadPlacement,
    ::testing::Values(PlacementCase{"robot", Pose2D(60.0F, 55.0F, 0.3F), "overlaps robot 'first'"},
                      PlacementCase{"wall", Pose2D(115.0F, 30.0F, 0.0F), "overlaps the wall"},
                      PlacementCase{"border", Pose2D(5.0F, 80.0F, 0.0F), "overlaps the wall"}),
    [](const auto& info) { return std::string(info.param.label); });

// Duplicate and empty names are refused. A NaN pose is refused even with the trailing true, so
// that flag does not turn off every check.
TEST(Arena, NamesMustBeGivenAndUnique) {
  Arena arena(WorldMap{});
  arena.add_robot("a", square(10.0F), SimMotorMap{}, Pose2D());
  EXPECT_THROW(arena.add_robot("a", square(10.0F), SimMotorMap{}, Pose2D(50.0F, 0.0F)), std::invalid_argument);
  EXPECT_THROW(arena.add_robot("", square(10.0F), SimMotorMap{}, Pose2D(50.0F, 0.0F)), std::invalid_argument);
  EXPECT_THROW(arena.add_robot("c", square(10.0F), SimMotorMap{}, Pose2D(NAN, 0.0F), true), std::invalid_argument);
  EXPECT_THROW(arena.robot(1), std::out_of_range);
  EXPECT_EQ(arena.find("a"), std::optional<std::size_t>(0U));
  EXPECT_FALSE(arena.find("b").has_value());
}

// Two robots per arena that meet, with sensors on some ports only.
std::vector<Arena> matches(int count) {
  std::vector<Arena> arenas;
  // The fixed seed makes every call produce the same table and jitters, so arenas from separate
  // calls of matches are equal.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> jitter(-8.0F, 8.0F);
  const WorldMap table = randomTable(rng, 6);
  // home starts at x = 60 facing +x and away at x = 180 facing π, each with y jittered by up to 8
  // cm. Only even-numbered arenas give away a line sensor on port 0.
  for (int k = 0; k < count; ++k) {
    Arena arena(table);
    arena.add_robot("home", square(14.0F), SimMotorMap{}, Pose2D(60.0F, 80.0F + jitter(rng), 0.0F), true);
    arena.add_robot("away", square(14.0F), SimMotorMap{}, Pose2D(180.0F, 80.0F + jitter(rng), kPi), true);
    arena.attach_sensor(0, distanceSensorSlot(2, 7.0F, 0.0F, 0.0F, 100.0F, ""));
    if (k % 2 == 0) {
      arena.attach_sensor(1, lineSensorSlot(0, 0.0F, 0.0F, ""));
    }
    arenas.push_back(std::move(arena));
  }
  return arenas;
}

class BatchThreads : public ::testing::TestWithParam<unsigned> {};

// The batch and the separate arenas each advance once per step with the same commands. Poses,
// flags, contacts and readings must match bit for bit for every thread count.
TEST_P(BatchThreads, MatchesSeparateArenasBitForBit) {
  std::vector<Arena> arenas = matches(9);
  std::vector<const Arena*> sources;
  for (const Arena& arena : arenas) {
    sources.push_back(&arena);
  }
  ArenaBatch batch(sources, GetParam());
  // These are the ports any robot in the batch has a sensor on: 0 for the line sensors and 2 for
  // the range sensors.
  ASSERT_EQ(batch.analogPorts(), (std::vector<std::uint8_t>{0, 2}));
  // Rows are ordered arena by arena (row = arena × 2 + robot). Each row holds 4 commands, 3 pose
  // floats (x, y, theta), one reading per analog port, a wall flag, and the index of the robot
  // touched or -1 for none.
  const std::size_t rows = arenas.size() * 2;
  std::vector<std::int32_t> commands(rows * 4);
  std::vector<float> poses(rows * 3);
  std::vector<std::uint16_t> readings(rows * 2);
  // A plain bool array is used because std::vector<bool> has no data() pointer to hand to the
  // batch.
  const std::unique_ptr<bool[]> walls(new bool[rows]);
  std::vector<std::int32_t> robots(rows);
  bool* wall_flags = walls.get();
  std::mt19937 rng(GetParam());
  std::uniform_int_distribution<int> percent(30, 100);
  std::uniform_int_distribution<int> swerve(-10, 10);
  int met = 0;
  for (int step = 0; step < 250; ++step) {
    // New commands come every 20 steps, all positive, so both robots drive forward towards each
    // other.
    for (std::size_t row = 0; step % 20 == 0 && row < rows; ++row) {
      const int base = percent(rng);  // towards each other, so that they meet
      for (std::size_t port = 0; port < 4; ++port) {
        commands[row * 4 + port] = base + swerve(rng);
      }
    }
    batch.step(commands.data(), 0.01F, ArenaBatch::Outputs{poses.data(), readings.data(), wall_flags, robots.data()});
    for (std::size_t a = 0; a < arenas.size(); ++a) {
      for (std::size_t r = 0; r < 2; ++r) {
        for (std::uint8_t port = 0; port < 4; ++port) {
          arenas[a].set_motor_command(r, port, commands[(a * 2 + r) * 4 + port]);
        }
      }
      arenas[a].tick(0.01F);
      for (std::size_t r = 0; r < 2; ++r) {
        const std::size_t row = a * 2 + r;
        const ArenaRobot& robot = arenas[a].robot(r);
        const std::string where = "step " + std::to_string(step) + " row " + std::to_string(row);
        expectSameBits(Pose2D(poses[row * 3], poses[row * 3 + 1], poses[row * 3 + 2]), robot.pose, where);
        EXPECT_EQ(wall_flags[row], robot.wall_contact) << where;
        EXPECT_EQ(robots[row], robot.robot_contact ? static_cast<std::int32_t>(*robot.robot_contact) : -1) << where;
        // A port with no sensor on that robot, such as port 0 on robots without a line sensor,
        // must come out as kNoReading.
        EXPECT_EQ(readings[row * 2], arenas[a].read_analog(r, 0).value_or(ArenaBatch::kNoReading)) << where;
        EXPECT_EQ(readings[row * 2 + 1], arenas[a].read_analog(r, 2).value_or(ArenaBatch::kNoReading)) << where;
        met += robot.robot_contact ? 1 : 0;
      }
    }
  }
  EXPECT_GT(met, 0) << "no robots met, so robot contacts went untested";
}

INSTANTIATE_TEST_SUITE_P(ThreadCounts, BatchThreads, ::testing::Values(1U, 2U, 3U));

// share_table_with succeeds only for an equal map; a segment moved by 0.5 cm is refused, and that
// arena keeps its own table. After success both arenas return the same map object, which the equal
// addresses show.
TEST(Arena, SharesATableOnlyWithAnEqualOne) {
  std::mt19937 rng(5);
  const WorldMap table = randomTable(rng, 8);
  WorldMap moved = table;
  moved.segments[0].x1 += 0.5F;
  Arena first(table);
  Arena same(table);
  Arena other(moved);
  EXPECT_NE(&first.map(), &same.map());
  EXPECT_FALSE(other.share_table_with(first));
  EXPECT_EQ(other.map().segments[0].x1, moved.segments[0].x1);
  EXPECT_TRUE(same.share_table_with(first));
  EXPECT_EQ(&first.map(), &same.map()) << "one copy of the table for both";
}

// A batch needs arenas with the same robot count. A mix of 2 and 1 robots, an empty list, and an
// arena with no robots are each refused.
TEST(ArenaBatch, RefusesArenasOfDifferentSizes) {
  std::vector<Arena> arenas = matches(2);
  Arena lonely(WorldMap{});
  lonely.add_robot("solo", square(10.0F), SimMotorMap{}, Pose2D());
  EXPECT_THROW(ArenaBatch({&arenas[0], &lonely}, 1), std::invalid_argument);
  EXPECT_THROW(ArenaBatch({}, 1), std::invalid_argument);
  Arena empty(WorldMap{});
  EXPECT_THROW(ArenaBatch({&empty}, 1), std::invalid_argument);
}

// Four records cover 2 arenas × 2 robots, and the second list needs two entries, since {1} is
// refused. Record 3 is arena 1, robot 1 (3 = 1 × 2 + 1), which is what the error names. Every
// refused call must leave the records from the first call unchanged.
TEST(ArenaBatch, RefusesBadImperfectionsNamingArenaRobotAndFieldAndKeepsItsOwn) {
  std::vector<Arena> arenas = matches(2);
  ArenaBatch batch({&arenas[0], &arenas[1]}, 1);
  const Imperfections typical = Imperfections::typical();
  batch.setImperfections(std::vector<Imperfections>(4, typical), {5, 6});
  std::vector<Imperfections> records(4, Imperfections::harsh());
  records[3].slip_std = -0.5F;
  try {
    batch.setImperfections(records, {1, 2});
    ADD_FAILURE() << "a negative slip_std was accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("arena 1, robot 1: Imperfections: slip_std"), std::string::npos)
        << error.what();
  }
  EXPECT_THROW(batch.setImperfections(std::vector<Imperfections>(3, typical), {1, 2}), std::invalid_argument);
  EXPECT_THROW(batch.setImperfections(std::vector<Imperfections>(4, typical), {1}), std::invalid_argument);
  EXPECT_EQ(batch.imperfections(), std::vector<Imperfections>(4, typical)) << "a refused call changed a record";
}

}  // namespace
