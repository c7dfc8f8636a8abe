/*
 * Checks the matrix rows the kinematics classes produce, by applying each row to wheel speeds, and
 * checks that invalid geometry is refused.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "libtrq/kinematics/kinematics.hpp"

using namespace libtrq::kinematics;

namespace {

// Takes the dot product of a matrix row with four wheel speeds, giving one component of the twist.
float apply(const KinematicsRow& row, const KinematicsRow& wheels) {
  float sum = 0.0F;
  for (std::size_t i = 0; i < row.size(); ++i) sum += row[i] * wheels[i];
  return sum;
}

// With 0.03 as the first argument, equal wheel speeds of 10 give vx = 0.03 * 10 = 0.3, and
// opposite speeds give wz = 0.03 / 0.15 * 20 = 4.
TEST(DifferentialKinematics, MapsWheelSpeedsToTwist) {
  DifferentialKinematics k(0.03F, 0.15F);
  const KinematicsMatrix m = k.getKinematicsMatrix();
  EXPECT_FLOAT_EQ(apply(m.vx, {10, 10, 0, 0}), 0.3F);
  EXPECT_FLOAT_EQ(apply(m.vy, {10, 10, 0, 0}), 0.0F);
  EXPECT_FLOAT_EQ(apply(m.wz, {-10, 10, 0, 0}), 0.03F / 0.15F * 20.0F);
}

TEST(MecanumKinematics, StrafeAndTurnRows) {
  MecanumKinematics k(0.03F, 0.15F, 0.15F);
  const KinematicsMatrix m = k.getKinematicsMatrix();
  const KinematicsRow strafe{10, -10, -10, 10};
  EXPECT_FLOAT_EQ(apply(m.vx, strafe), 0.0F);
  EXPECT_FLOAT_EQ(apply(m.vy, strafe), 0.3F);
  EXPECT_FLOAT_EQ(apply(m.wz, strafe), 0.0F);
  // The turning pattern gives wz = 40 * 0.03 / 0.6 = 2.
  EXPECT_FLOAT_EQ(apply(m.wz, {-10, 10, -10, 10}), 40.0F * 0.03F / (0.3F * 0.5F * 4.0F));
}

// Zero, negative, NaN or infinite arguments all throw invalid_argument.
TEST(Kinematics, RejectsNonPositiveOrNonFiniteGeometry) {
  EXPECT_THROW(DifferentialKinematics(0.0F, 0.15F), std::invalid_argument);
  EXPECT_THROW(DifferentialKinematics(0.03F, -1.0F), std::invalid_argument);
  EXPECT_THROW(MecanumKinematics(0.03F, 0.15F, std::numeric_limits<float>::quiet_NaN()), std::invalid_argument);
  EXPECT_THROW(MecanumKinematics(std::numeric_limits<float>::infinity(), 0.15F, 0.15F), std::invalid_argument);
}

}  // namespace
