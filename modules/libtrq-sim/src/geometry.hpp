#pragma once

#include "libtrq/sim/records.hpp"

namespace libtrq::sim {

/// Brings an angle into [-π, π] by repeated ±2π steps; exactly ±π stays as it is.
/// Angles too large for a 2π step to change them are first reduced by a remainder;
/// infinities and NaN give NaN.
float normalizeAngle(float angle);

/// Applies a body-frame displacement (forward, strafe in cm; dtheta in rad) to a pose.
Pose2D composePose(const Pose2D& pose, float forward, float strafe, float dtheta);

}  // namespace libtrq::sim
