#include "geometry.hpp"

#include <cmath>

namespace libtrq::sim {

namespace {

// Reduction for angles so large that a 2π step no longer changes them in single precision;
// without it the stepping loop would never end. Infinities and NaN come out as NaN.
float reduceHugeAngle(float angle) {
  return static_cast<float>(std::remainder(static_cast<double>(angle), static_cast<double>(kTwoPi)));
}

}  // namespace

float normalizeAngle(float angle) {
  while (angle > kPi) {
    const float stepped = angle - kTwoPi;
    angle = stepped == angle ? reduceHugeAngle(angle) : stepped;
  }
  while (angle < -kPi) {
    const float stepped = angle + kTwoPi;
    angle = stepped == angle ? reduceHugeAngle(angle) : stepped;
  }
  return angle;
}

Pose2D composePose(const Pose2D& pose, float forward, float strafe, float dtheta) {
  const float c = std::cos(pose.theta);
  const float s = std::sin(pose.theta);
  return Pose2D(pose.x + c * forward - s * strafe, pose.y + s * forward + c * strafe,
                normalizeAngle(pose.theta + dtheta));
}

}  // namespace libtrq::sim
