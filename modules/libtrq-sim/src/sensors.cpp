#include "libtrq/sim/sensors.hpp"

#include <cmath>

#include "libtrq/sim/geometry.hpp"

namespace libtrq::sim {

namespace {

// Response of the infrared range sensor, before clamping.
float rangeCurve(float d, float max_range) {
  if (d >= max_range) {
    return 275.0F;
  }
  if (d >= 45.0F) {
    return 188.0F;
  }
  if (d <= 3.0F) {
    return d * 242.5F;
  }
  if (d <= 10.0F) {
    return 727.5F;
  }
  const float e = d * 0.0444F - 1.2222F;
  return 307.75F - e * 279.3F + e * e * 180.9F;
}

}  // namespace

Vec2 sensorWorldPosition(const Pose2D& pose, const RobotConfig& robot, const SensorMount& mount) {
  const Pose2D point = composePose(pose, mount.forward_cm - robot.rotation_center_forward_cm,
                                   mount.strafe_cm - robot.rotation_center_strafe_cm, 0.0F);
  return Vec2(point.x, point.y);
}

float castRay(const Vec2& origin, float heading, float max_range, const WallList& walls) {
  const float c = std::cos(heading);
  const float s = std::sin(heading);
  float best = max_range;
  for (const Wall& wall : walls) {
    const map::MapSegment& w = wall.segment;
    const float ex = w.x2 - w.x1;
    const float ey = w.y2 - w.y1;
    const float den = ey * c - ex * s;
    if (std::fabs(den) < 1e-6F) {
      continue;  // parallel to the ray
    }
    const float ax = w.x1 - origin.x;
    const float ay = w.y1 - origin.y;
    const float t = (ax * ey - ay * ex) / den;
    if (t < 0.0F || t > best) {
      continue;
    }
    const float along_wall = (ax * s - ay * c) / den;
    if (along_wall < 0.0F || along_wall > 1.0F) {
      continue;
    }
    best = t;
  }
  return best;
}

std::uint16_t distanceToAnalog(float d, float max_range) {
  const float value = rangeCurve(d, max_range);
  // NaN (from a NaN pose) reads 0 rather than converting an undefined value.
  return static_cast<std::uint16_t>(value > 1023.0F ? 1023.0F : (value >= 0.0F ? value : 0.0F));
}

std::uint16_t lineReading(const map::WorldMap& map, const Vec2& point) {
  return map::isOnLine(map, point.x, point.y) ? kLineOnValue : kLineOffValue;
}

std::uint16_t distanceReading(const SensorSlot& slot, const Vec2& point, float robot_heading, const WallList& walls) {
  const float distance = castRay(point, slot.mount_angle_rad + robot_heading, slot.max_range_cm, walls);
  return distanceToAnalog(distance, slot.max_range_cm);
}

}  // namespace libtrq::sim
