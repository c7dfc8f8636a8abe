/*
 * Tests the simulated drivetrain both through SimWorld, where motor commands given in percent
 * become wheel speeds and then a pose after each tick, and through the free functions
 * setMotorTarget, stepWheels and bodyTwist acting on a bare DriveState. Wheel speeds approach the
 * target over successive ticks and are then shaped by the SimMotorMap options for inversion,
 * Coulomb friction and viscous drag. SimWorld must be configured before commands are set, and a
 * command only changes wheel speeds and pose when a tick with a positive step runs.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "motor_model.hpp"
#include "libtrq/sim/sim_world.hpp"

using namespace libtrq::sim;

namespace {

// The world is configured first so that the motor map's left and right ports exist when the
// commands are set.
SimWorld drivenWorld(std::int32_t left_percent, std::int32_t right_percent, const SimMotorMap& motors = {}) {
  SimWorld world;
  world.configure(RobotConfig{}, motors);
  world.set_motor_command(motors.left_port, left_percent);
  world.set_motor_command(motors.right_port, right_percent);
  return world;
}

TEST(MotorModel, FullSpeedTickFromRest) {
  SimWorld world = drivenWorld(100, 100);
  world.tick(0.1F);
  // From rest one 0.1 s tick reaches 18.964 rad/s, and the second tick adds a smaller step to
  // reach 25.940, so the wheel approaches its target rather than jumping to it.
  EXPECT_NEAR(world.wheel_omega_left(), 18.964F, 1e-3F);
  EXPECT_NEAR(world.wheel_omega_right(), 18.964F, 1e-3F);
  EXPECT_NEAR(world.pose().x, 5.689F, 1e-3F);
  EXPECT_EQ(world.pose().y, 0.0F);
  EXPECT_EQ(world.pose().theta, 0.0F);
  world.tick(0.1F);
  EXPECT_NEAR(world.wheel_omega_left(), 25.940F, 1e-3F);
}

TEST(MotorModel, OpposedWheelsTurnInPlace) {
  SimWorld world = drivenWorld(-100, 100);
  world.tick(0.1F);
  EXPECT_NEAR(world.wheel_omega_left(), -18.964F, 1e-3F);
  EXPECT_NEAR(world.wheel_omega_right(), 18.964F, 1e-3F);
  EXPECT_NEAR(world.yaw_rate_rad_s(), 7.585F, 1e-3F);
  // Heading advances by yaw rate times the step: 7.585 × 0.1 = 0.7585, while equal and opposite
  // wheels leave x and y exactly zero.
  EXPECT_NEAR(world.pose().theta, 0.7585F, 1e-4F);
  EXPECT_EQ(world.pose().x, 0.0F);
  EXPECT_EQ(world.pose().y, 0.0F);
}

TEST(MotorModel, CommandsAreClampedAndPortsAboveThreeIgnored) {
  DriveState drive;
  const SimMotorMap motors;
  // Ports 0 and 1 are clamped to ±max_wheel_velocity_rad_s, and ports 4 and 255 must not write
  // anywhere, so targets 2 and 3 stay zero.
  setMotorTarget(drive, motors, 0, 250);
  setMotorTarget(drive, motors, 1, -1000);
  setMotorTarget(drive, motors, 4, 50);
  setMotorTarget(drive, motors, 255, 50);
  EXPECT_EQ(drive.motor_targets[0], motors.max_wheel_velocity_rad_s);
  EXPECT_EQ(drive.motor_targets[1], -motors.max_wheel_velocity_rad_s);
  EXPECT_EQ(drive.motor_targets[2], 0.0F);
  EXPECT_EQ(drive.motor_targets[3], 0.0F);
}

TEST(MotorModel, InvertedLeftWheelRunsBackwards) {
  SimMotorMap motors;
  motors.left_inverted = true;
  SimWorld world = drivenWorld(100, 0, motors);
  world.tick(0.1F);
  EXPECT_NEAR(world.wheel_omega_left(), -18.964F, 1e-3F);
}

TEST(MotorModel, WheelMappedToMissingPortGetsNoDrive) {
  SimMotorMap motors;
  motors.left_port = 200;
  DriveState drive;
  // The targets are set directly in rad/s, and only the wheel whose port is valid moves, reaching
  // the same 18.964 as a full command.
  drive.motor_targets.fill(30.0F);
  stepWheels(drive, motors, 0.1F);
  EXPECT_EQ(drive.wheel_omegas[0], 0.0F);
  EXPECT_NEAR(drive.wheel_omegas[1], 18.964F, 1e-3F);
}

TEST(MotorModel, StaticFrictionHoldsAWeakCommand) {
  SimMotorMap motors;
  // At 50 rad/s² the friction outweighs a 1% command, so the wheel stays exactly at zero and the
  // pose does not move.
  motors.coulomb_friction_rad_s2 = 50.0F;
  SimWorld world = drivenWorld(1, 1, motors);
  world.tick(0.1F);
  EXPECT_EQ(world.wheel_omega_left(), 0.0F);
  EXPECT_EQ(world.pose().x, 0.0F);
}

TEST(MotorModel, FrictionStopsACoastingWheelAtZero) {
  SimMotorMap motors;
  motors.coulomb_friction_rad_s2 = 50.0F;
  SimWorld world = drivenWorld(100, 100, motors);
  world.tick(0.1F);
  const float moving = world.wheel_omega_left();
  ASSERT_GT(moving, 0.0F);
  world.set_motor_command(0, 0);
  // A short 0.01 s tick only slows the coasting wheel, while the following long ticks must bring
  // it to exactly zero without overshooting into reverse.
  world.tick(0.01F);
  EXPECT_GT(world.wheel_omega_left(), 0.0F);
  EXPECT_LT(world.wheel_omega_left(), moving);
  for (int i = 0; i < 100; ++i) {
    world.tick(0.1F);
    EXPECT_GE(world.wheel_omega_left(), 0.0F);
  }
  EXPECT_EQ(world.wheel_omega_left(), 0.0F);
}

TEST(MotorModel, ViscousDragLowersTheSpeedReached) {
  SimMotorMap motors;
  motors.viscous_drag_coeff = 2.0F;
  SimWorld world = drivenWorld(100, 100, motors);
  world.tick(0.1F);
  // drag acts on the speed at the start of the tick, which is zero from rest
  EXPECT_NEAR(world.wheel_omega_left(), 18.964F, 1e-3F);
  world.tick(0.1F);
  // By the second tick the drag acts on a nonzero speed, so the wheel falls at least 1 rad/s short
  // of the drag-free 25.940.
  EXPECT_LT(world.wheel_omega_left(), 25.940F - 1.0F);
}

TEST(MotorModel, NonPositiveTickChangesNothing) {
  SimWorld world = drivenWorld(100, 100);
  // Zero and negative steps are ignored entirely, and not even a trace entry is recorded.
  world.tick(0.0F);
  world.tick(-1.0F);
  EXPECT_EQ(world.wheel_omega_left(), 0.0F);
  EXPECT_TRUE(world.trace().empty());
}

// Holds four per-wheel commands and the expected sign (−1, 0 or +1) of each component of the body
// twist.
struct MecanumCase {
  std::array<std::int32_t, 4> percent;  // FL, FR, BL, BR
  int vx_sign;
  int vy_sign;
  int wz_sign;
};

void PrintTo(const MecanumCase& c, std::ostream* os) {
  *os << c.percent[0] << " " << c.percent[1] << " " << c.percent[2] << " " << c.percent[3] << " percent";
}

class MecanumTest : public ::testing::TestWithParam<MecanumCase> {};

// Values within 1e-6 of zero count as zero, so rounding residue in a component that cancels out is
// not read as motion.
int signOf(float v) { return std::fabs(v) < 1e-6F ? 0 : (v > 0.0F ? 1 : -1); }

TEST_P(MecanumTest, WheelPatternGivesTwist) {
  const MecanumCase c = GetParam();
  SimMotorMap motors;
  motors.kind = DrivetrainKind::MECANUM;
  DriveState drive;
  for (std::uint8_t port = 0; port < 4; ++port) {
    setMotorTarget(drive, motors, port, c.percent[port]);
  }
  stepWheels(drive, motors, 0.1F);
  const BodyTwist twist = bodyTwist(drive, motors, RobotConfig{});
  EXPECT_EQ(signOf(twist.vx), c.vx_sign);
  EXPECT_EQ(signOf(twist.vy), c.vy_sign);
  EXPECT_EQ(signOf(twist.wz), c.wz_sign);
}

// All wheels forward gives +vx; FL and BR forward with FR and BL reversed gives +vy; the left side
// reversed gives +wz.
INSTANTIATE_TEST_SUITE_P(Patterns, MecanumTest,
                         ::testing::Values(MecanumCase{{100, 100, 100, 100}, 1, 0, 0},
                                           MecanumCase{{100, -100, -100, 100}, 0, 1, 0},
                                           MecanumCase{{-100, 100, -100, 100}, 0, 0, 1}));

TEST(MotorModel, MecanumStraightRunMatchesDifferentialSpeed) {
  SimMotorMap motors;
  motors.kind = DrivetrainKind::MECANUM;
  SimWorld world;
  world.configure(RobotConfig{}, motors);
  for (std::uint8_t port = 0; port < 4; ++port) {
    world.set_motor_command(port, 100);
  }
  world.tick(0.1F);
  // Four mecanum wheels at 100% must cover the same 5.689 as two differential wheels, with no yaw.
  EXPECT_NEAR(world.pose().x, 5.689F, 1e-3F);
  EXPECT_EQ(world.yaw_rate_rad_s(), 0.0F);
}

}  // namespace
