#include "sensors.hpp"

#include <cmath>

#include "footprint_obstacles.hpp"
#include "geometry.hpp"
#include "wall_index.hpp"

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

// The nearest wall hit along the ray; on equal distance the wall later in the list, as a scan
// in list order that accepts every hit not beyond the best so far would end with.
class RayChoice {
 public:
  RayChoice(const Vec2& origin, float c, float s, float max_range) : origin_(origin), c_(c), s_(s), best_(max_range) {}

  void offer(const map::MapSegment& w, std::int64_t wall) {
    const float ex = w.x2 - w.x1;
    const float ey = w.y2 - w.y1;
    const float den = ey * c_ - ex * s_;
    if (std::fabs(den) < 1e-6F) {
      return;  // parallel to the ray
    }
    const float ax = w.x1 - origin_.x;
    const float ay = w.y1 - origin_.y;
    const float t = (ax * ey - ay * ex) / den;
    if (t < 0.0F || t > best_ || (t == best_ && wall < wall_)) {
      return;
    }
    const float along_wall = (ax * s_ - ay * c_) / den;
    if (along_wall < 0.0F || along_wall > 1.0F) {
      return;
    }
    best_ = t;
    wall_ = wall;
  }
  const float& best() const { return best_; }

 private:
  Vec2 origin_;
  float c_;
  float s_;
  float best_;
  std::int64_t wall_ = -1;
};

}  // namespace

Vec2 sensorWorldPosition(const Pose2D& pose, const RobotConfig& robot, const SensorMount& mount) {
  const Pose2D point = composePose(pose, mount.forward_cm - robot.rotation_center_forward_cm,
                                   mount.strafe_cm - robot.rotation_center_strafe_cm, 0.0F);
  return Vec2(point.x, point.y);
}

float castRay(const Vec2& origin, float heading, float max_range, const WallList& walls, const WallIndex* index,
              const FootprintObstacles* obstacles) {
  const float c = std::cos(heading);
  const float s = std::sin(heading);
  RayChoice choice(origin, c, s, max_range);
  const auto offer = [&](std::size_t wall) { choice.offer(walls[wall].segment, static_cast<std::int64_t>(wall)); };
  if (index == nullptr || !index->visitAlongRay(origin, c, s, max_range, choice.best(), offer)) {
    for (std::size_t wall = 0; wall < walls.size(); ++wall) {
      offer(wall);
    }
  }
  if (obstacles != nullptr) {
    for (const ObstacleEdge& edge : obstacles->alongRay(origin, c, s, max_range)) {
      choice.offer(edge.wall->segment, static_cast<std::int64_t>(walls.size() + edge.number));
    }
  }
  return choice.best();
}

std::uint16_t distanceToAnalog(float d, float max_range) {
  const float value = rangeCurve(d, max_range);
  // NaN (from a NaN pose) reads 0 rather than converting an undefined value.
  return static_cast<std::uint16_t>(value > 1023.0F ? 1023.0F : (value >= 0.0F ? value : 0.0F));
}

std::uint16_t lineReading(const map::WorldMap& map, const Vec2& point) {
  return map::isOnLine(map, point.x, point.y) ? kLineOnValue : kLineOffValue;
}

std::uint16_t distanceReading(const SensorSlot& slot, const Vec2& point, float robot_heading, const WallList& walls,
                              const WallIndex* index, const FootprintObstacles* obstacles) {
  const float distance =
      castRay(point, slot.mount_angle_rad + robot_heading, slot.max_range_cm, walls, index, obstacles);
  return distanceToAnalog(distance, slot.max_range_cm);
}

}  // namespace libtrq::sim
