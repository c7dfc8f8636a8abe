// A robot driving into another robot's corner or side: where the contact takes it, tick by tick.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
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

// ---- which neighbours a sweep step tests

namespace {

// The blocking edge found by testing every edge of every other footprint, chosen as
// blockingContact chooses: deepest entry (depth, at most the approach), on equal entry the lower
// edge number.
ObstacleContact deepestOfAllEdges(const RobotFootprints& all, std::uint32_t self, const FootprintBox& box,
                                  const Vec2& step) {
  ObstacleContact best;
  float best_entry = 0.0F;
  std::uint32_t best_number = 0;
  for (const ObstacleEdge& edge : all.near(self, box.centre, INFINITY)) {  // not finite: every robot
    const WallContact contact = testWallContact(box, *edge.wall);
    const float closing = step.x * contact.normal.x + step.y * contact.normal.y;
    if (!contact.hit || !(closing < -1e-6F)) {
      continue;
    }
    const float entry = std::min(contact.depth, -closing);
    if (!best.contact.hit || entry > best_entry || (entry == best_entry && edge.number < best_number)) {
      best = ObstacleContact{contact, edge.owner, -closing};
      best_entry = entry;
      best_number = edge.number;
    }
  }
  return best;
}

bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Neighbours are skipped before their edges are tested when they are clear of the moving box
// along their own axes; the contact found must be the one every edge gives, at the edge of
// touching and far out on the table alike.
TEST(RobotFootprints, SkipsOnlyNeighboursNoEdgeOfWhichCanBlock) {
  std::mt19937 random(20261215);
  std::uniform_real_distribution<float> unit(0.0F, 1.0F);
  const auto between = [&](float lo, float hi) { return lo + (hi - lo) * unit(random); };
  int blocked = 0;
  int clear = 0;
  for (const float table_offset : {0.0F, 250.0F, 4.0e4F, 3.0e6F}) {
    for (int trial = 0; trial < 20000; ++trial) {
      RobotConfig mover;
      mover.length_cm = between(4.0F, 30.0F);
      mover.width_cm = between(4.0F, 30.0F);
      mover.rotation_center_forward_cm = between(-4.0F, 4.0F);
      RobotConfig standing;
      standing.length_cm = between(4.0F, 30.0F);
      standing.width_cm = between(4.0F, 30.0F);
      const Pose2D there(table_offset + between(-50.0F, 50.0F), table_offset + between(-50.0F, 50.0F),
                         between(-3.2F, 3.2F));
      // From overlapping deeply to a little beyond where the bounding circles part.
      const float reach = 0.5F * (std::hypot(mover.length_cm, mover.width_cm) +
                                  std::hypot(standing.length_cm, standing.width_cm));
      const float distance = between(0.0F, reach + 1.0F);
      const float bearing = between(-3.2F, 3.2F);
      const Pose2D here(there.x + distance * std::cos(bearing), there.y + distance * std::sin(bearing),
                        between(-3.2F, 3.2F));
      const float step_angle = between(-3.2F, 3.2F);
      const float step_length = between(0.0F, 1.0F);
      const Vec2 step(step_length * std::cos(step_angle), step_length * std::sin(step_angle));

      RobotFootprints all;
      all.place(0, footprintBox(Pose2D(here.x - 100.0F, here.y, here.theta), mover));  // where it came from
      all.place(1, footprintBox(there, standing));
      const FootprintBox box = footprintBox(here, mover);
      const ObstacleContact got = all.blockingContact(0, box, step);
      const ObstacleContact expected = deepestOfAllEdges(all, 0, box, step);
      ASSERT_EQ(got.contact.hit, expected.contact.hit) << "trial " << trial << " at offset " << table_offset;
      ASSERT_EQ(got.owner, expected.owner) << "trial " << trial;
      ASSERT_TRUE(sameBits(got.contact.depth, expected.contact.depth) &&
                  sameBits(got.contact.normal.x, expected.contact.normal.x) &&
                  sameBits(got.contact.normal.y, expected.contact.normal.y) &&
                  sameBits(got.approach, expected.approach))
          << "trial " << trial << " at offset " << table_offset;
      (expected.contact.hit ? blocked : clear) += 1;
    }
  }
  // Both outcomes must be common, or the table above would prove little.
  EXPECT_GT(blocked, 10000);
  EXPECT_GT(clear, 10000);
}

}  // namespace
