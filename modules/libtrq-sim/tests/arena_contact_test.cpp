// A robot driving into another robot's corner or side: where the contact takes it, tick by tick.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

#include "geometry.hpp"
#include "libtrq/sim/arena.hpp"
#include "robot_footprints.hpp"
#include "wall_collision.hpp"

using namespace libtrq::sim;
using libtrq::map::WorldMap;

namespace {

struct EncounterCase {
  const char* label;
  Pose2D mover_start;
  DrivetrainKind drive;
  std::array<int, 4> commands;  ///< percent per motor port
  Pose2D standing;              ///< the other robot, which never drives
  bool held_up;     ///< the mover ends short of the standing robot (else it got past)
  float slides_cm;  ///< at least this far the mover must move in ticks that end in contact
};

// The standing robot's 18 cm body reaches x = 141 with its left side; the mover (18 cm too) runs
// along y = 75 with its right side at y = 66.
class RobotEncounter : public ::testing::TestWithParam<EncounterCase> {};

void PrintTo(const EncounterCase& c, std::ostream* out) { *out << c.label; }

SimMotorMap motorsOf(DrivetrainKind kind) {
  SimMotorMap motors;
  motors.kind = kind;
  return motors;
}

// Whether two poses hold the same bits.
bool sameBits(const Pose2D& a, const Pose2D& b) {
  return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
         std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
         std::bit_cast<std::uint32_t>(a.theta) == std::bit_cast<std::uint32_t>(b.theta);
}

// A contact moves the robot no more than twice as far as its wheels would have taken it on an open
// table (pushed out of the other robot by at most the step that went in, then sliding no farther
// than the wheels drive), and turns it by at most 45° more than they would have (the turn of a
// robot that comes to glide along the side it meets); the robot it meets stays where it stands.
TEST_P(RobotEncounter, NeitherJumpsNorSpins) {
  const EncounterCase& c = GetParam();
  const SimMotorMap motors = motorsOf(c.drive);
  Arena arena(WorldMap{});
  arena.add_robot("mover", RobotConfig{}, motors, c.mover_start);
  arena.add_robot("standing", RobotConfig{}, SimMotorMap{}, c.standing);
  Arena open(WorldMap{});  // the same wheels with nothing in the way
  open.add_robot("mover", RobotConfig{}, motors, c.mover_start);
  for (std::uint8_t port = 0; port < 4; ++port) {
    arena.set_motor_command(0, port, c.commands[port]);
    open.set_motor_command(0, port, c.commands[port]);
  }
  int contacts = 0;
  float slid = 0.0F;
  for (int step = 0; step < 400; ++step) {
    const Pose2D before = arena.robot(0).pose;
    const Pose2D open_before = open.robot(0).pose;
    arena.tick(0.01F);
    open.tick(0.01F);
    const Pose2D after = arena.robot(0).pose;
    const Pose2D open_after = open.robot(0).pose;
    const std::string where = "step " + std::to_string(step);
    const float travel = std::hypot(open_after.x - open_before.x, open_after.y - open_before.y);
    ASSERT_LE(std::hypot(after.x - before.x, after.y - before.y), 2.0F * travel + 1e-3F) << where;
    const float extra_turn =
        normalizeAngle(normalizeAngle(after.theta - before.theta) - normalizeAngle(open_after.theta - open_before.theta));
    ASSERT_LE(std::fabs(extra_turn), kPi / 4.0F + 1e-3F) << where << ": heading " << before.theta << " -> " << after.theta;
    ASSERT_TRUE(sameBits(arena.robot(1).pose, c.standing)) << where;
    ASSERT_FALSE(footprintsOverlap(footprintBox(after, RobotConfig{}), footprintBox(c.standing, RobotConfig{}))) << where;
    if (arena.robot(0).robot_contact) {
      ++contacts;
      slid += std::hypot(after.x - before.x, after.y - before.y);
    }
  }
  EXPECT_GT(contacts, 0) << "the mover never met the standing robot";
  EXPECT_EQ(arena.robot(0).pose.x < c.standing.x, c.held_up) << "x " << arena.robot(0).pose.x;
  EXPECT_GE(slid, c.slides_cm);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, RobotEncounter,
    ::testing::Values(
        // Its corner 1.9 cm into the mover's path: the mover's front meets its left side.
        EncounterCase{"corner_into_path", Pose2D(100.0F, 75.0F, 0.0F), DrivetrainKind::DIFFERENTIAL, {35, 35, 0, 0},
                      Pose2D(150.0F, 58.93F, 1.5708F), true, 0.0F},
        // Its corner 0.2 cm into the path: the mover's front meets its side over those 2 mm.
        EncounterCase{"corner_just_in_path", Pose2D(100.0F, 75.0F, 0.0F), DrivetrainKind::DIFFERENTIAL, {35, 35, 0, 0},
                      Pose2D(150.0F, 57.2F, 1.5708F), true, 0.0F},
        // The same two, the mover reversing towards it.
        EncounterCase{"reversing_into_corner", Pose2D(100.0F, 75.0F, kPi), DrivetrainKind::DIFFERENTIAL,
                      {-35, -35, 0, 0}, Pose2D(150.0F, 58.93F, 1.5708F), true, 0.0F},
        EncounterCase{"reversing_just_in_path", Pose2D(100.0F, 75.0F, kPi), DrivetrainKind::DIFFERENTIAL,
                      {-35, -35, 0, 0}, Pose2D(150.0F, 57.2F, 1.5708F), true, 0.0F},
        // At 17° to the normal of its side: slides down along that side.
        EncounterCase{"sliding_down_its_side", Pose2D(110.0F, 85.0F, -0.3F), DrivetrainKind::DIFFERENTIAL,
                      {35, 35, 0, 0}, Pose2D(150.0F, 58.93F, 1.5708F), true, 10.0F},
        // Turned by 45°: a corner of it points at the mover's front face, which glances off it.
        EncounterCase{"corner_at_front_face", Pose2D(100.0F, 75.0F, 0.0F), DrivetrainKind::DIFFERENTIAL,
                      {35, 35, 0, 0}, Pose2D(150.0F, 68.0F, 0.7853982F), false, 1.0F},
        // Coming at it slightly askew, while turning.
        EncounterCase{"askew_and_turning", Pose2D(100.0F, 68.0F, 0.12F), DrivetrainKind::DIFFERENTIAL, {40, 34, 0, 0},
                      Pose2D(150.0F, 58.93F, 1.5708F), true, 0.0F},
        // A mecanum robot moving sideways and forwards at once: slides down along its side.
        EncounterCase{"mecanum_diagonal", Pose2D(100.0F, 110.0F, 0.0F), DrivetrainKind::MECANUM, {-10, 60, 60, -10},
                      Pose2D(150.0F, 58.93F, 1.5708F), true, 5.0F}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
