/*
 * Converts Pose2D theta between degrees and radians and formats poses; x and y pass through
 * unchanged.
 */
#include "libtrq/sim/records.hpp"

#include <cstdio>

namespace libtrq::sim {

Pose2D Pose2D::fromDegrees(float x_cm, float y_cm, float theta_deg) {
  return Pose2D(x_cm, y_cm, theta_deg * kPi / 180.0F);
}

float Pose2D::thetaDeg() const { return theta * 180.0F / kPi; }

std::string Pose2D::toString() const {
  // snprintf truncates to this buffer.
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "Pose2D(x=%f, y=%f, theta=%f)", static_cast<double>(x),
                static_cast<double>(y), static_cast<double>(theta));
  return buffer;
}

}  // namespace libtrq::sim
