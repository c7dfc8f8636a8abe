/*
 * Pins the single-precision geometry helpers: angle wrapping into [-π, π] with exact golden values
 * and NaN for non-finite input, pose composition in the robot's frame, the six-decimal text form,
 * the degree constructor and the default motor ports.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geometry.hpp"

using namespace libtrq::sim;

namespace {

struct AngleCase {
  float input;
  float expected;
};

// Names each parameter by its input angle in gtest's failure output.
void PrintTo(const AngleCase& c, std::ostream* os) { *os << c.input << " rad"; }

class NormalizeAngleTest : public ::testing::TestWithParam<AngleCase> {};

TEST_P(NormalizeAngleTest, StepsByTwoPi) {
  const AngleCase c = GetParam();
  EXPECT_EQ(normalizeAngle(c.input), c.expected);
}

// ±kPi come back unchanged, so both ends of the range are kept; 3.2 lies just past π and takes one
// step of 2π down.
INSTANTIATE_TEST_SUITE_P(Golden, NormalizeAngleTest,
                         ::testing::Values(AngleCase{kPi, kPi}, AngleCase{-kPi, -kPi}, AngleCase{0.0F, 0.0F},
                                           AngleCase{7.0F, 0.7168145F}, AngleCase{-7.0F, -0.7168145F},
                                           AngleCase{3.2F, 3.2F - kTwoPi},
                                           // two steps, each rounded in single precision
                                           AngleCase{13.0F, (13.0F - kTwoPi) - kTwoPi}));

TEST(NormalizeAngle, HugeFiniteAnglesEndInRange) {
  // Values up to near the float maximum, where one 2π step is far below the float spacing, must
  // still end finite and within π.
  for (const float angle : {1e30F, -1e30F, 3.0e38F, 1.0e9F, -2.0e8F}) {
    const float result = normalizeAngle(angle);
    EXPECT_TRUE(std::isfinite(result)) << angle;
    EXPECT_LE(std::fabs(result), kPi) << angle;
  }
}

TEST(NormalizeAngle, NonFiniteAnglesGiveNan) {
  EXPECT_TRUE(std::isnan(normalizeAngle(std::numeric_limits<float>::infinity())));
  EXPECT_TRUE(std::isnan(normalizeAngle(-std::numeric_limits<float>::infinity())));
  EXPECT_TRUE(std::isnan(normalizeAngle(std::numeric_limits<float>::quiet_NaN())));
}

TEST(ComposePose, ForwardAndStrafeFollowTheHeading) {
  // Heading π/2 faces +y, so a forward move of 10 lands at (0, 10) and a sideways move of 10 lands
  // at (-10, 0), to the robot's left.
  const Pose2D facing_y(0.0F, 0.0F, kPi / 2.0F);
  const Pose2D forward = composePose(facing_y, 10.0F, 0.0F, 0.0F);
  EXPECT_NEAR(forward.x, 0.0F, 1e-5F);
  EXPECT_NEAR(forward.y, 10.0F, 1e-5F);
  const Pose2D strafe = composePose(facing_y, 0.0F, 10.0F, 0.0F);
  EXPECT_NEAR(strafe.x, -10.0F, 1e-5F);
  EXPECT_NEAR(strafe.y, 0.0F, 1e-5F);
}

TEST(ComposePose, NormalizesTheNewHeading) {
  // 3 + 4 = 7 exceeds π and is wrapped to 7 - 2π.
  EXPECT_EQ(composePose(Pose2D(0.0F, 0.0F, 3.0F), 0.0F, 0.0F, 4.0F).theta, 7.0F - kTwoPi);
}

TEST(Pose2D, TextFormHasSixDecimals) {
  EXPECT_EQ(Pose2D().toString(), "Pose2D(x=0.000000, y=0.000000, theta=0.000000)");
  // 1.5707964 prints rounded to 1.570796.
  EXPECT_EQ(Pose2D(10.0F, 0.0F, 1.5707964F).toString(), "Pose2D(x=10.000000, y=0.000000, theta=1.570796)");
}

TEST(Pose2D, DegreesRoundTrip) {
  // 180 degrees must convert to exactly kPi, not merely close to it.
  const Pose2D pose = Pose2D::fromDegrees(0.0F, 0.0F, 180.0F);
  EXPECT_EQ(pose.theta, kPi);
  EXPECT_FLOAT_EQ(pose.thetaDeg(), 180.0F);
}

TEST(SimMotorMap, DefaultPorts) {
  // The two-wheel ports reuse 0 and 1, which the four-wheel front ports also take.
  const SimMotorMap motors;
  EXPECT_EQ(motors.left_port, 0);
  EXPECT_EQ(motors.right_port, 1);
  EXPECT_EQ(motors.fl_port, 0);
  EXPECT_EQ(motors.fr_port, 1);
  EXPECT_EQ(motors.bl_port, 2);
  EXPECT_EQ(motors.br_port, 3);
}

}  // namespace
