#include "libtrq/kinematics/kinematics.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

namespace libtrq::kinematics {

namespace {

/// The shortest text that reads back as exactly `value` (1e-09, not 0.000000).
std::string exactText(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

float requirePositive(const char* context, const char* name, float value) {
  if (!std::isfinite(value) || value <= 0.0F) {
    throw std::invalid_argument(std::string(context) + ": " + name + " must be a positive number, got " +
                                exactText(value));
  }
  return value;
}

}  // namespace

// The matrix sent to the coprocessor; the simulator's sim::bodyTwist sums wheels before scaling
// and so rounds differently, which is why the two are kept apart.
DifferentialKinematics::DifferentialKinematics(float wheel_radius_m, float track_width_m) {
  constexpr const char* kContext = "DifferentialKinematics";
  const float r = requirePositive(kContext, "wheel_radius_m", wheel_radius_m);
  const float w = requirePositive(kContext, "track_width_m", track_width_m);
  matrix_.vx = {r * 0.5F, r * 0.5F, 0.0F, 0.0F};
  matrix_.vy = {0.0F, 0.0F, 0.0F, 0.0F};
  matrix_.wz = {-r / w, r / w, 0.0F, 0.0F};
}

KinematicsMatrix DifferentialKinematics::getKinematicsMatrix() { return matrix_; }

MecanumKinematics::MecanumKinematics(float wheel_radius_m, float track_width_m, float wheelbase_m) {
  constexpr const char* kContext = "MecanumKinematics";
  const float r = requirePositive(kContext, "wheel_radius_m", wheel_radius_m);
  const float w = requirePositive(kContext, "track_width_m", track_width_m);
  const float l = requirePositive(kContext, "wheelbase_m", wheelbase_m);
  const float q = r * 0.25F;
  const float k = r / ((l + w) * 0.5F * 4.0F);
  matrix_.vx = {q, q, q, q};
  matrix_.vy = {q, -q, -q, q};
  matrix_.wz = {-k, k, -k, k};
}

KinematicsMatrix MecanumKinematics::getKinematicsMatrix() { return matrix_; }

}  // namespace libtrq::kinematics
