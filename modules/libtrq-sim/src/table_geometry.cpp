#include "libtrq/sim/table_geometry.hpp"

#include "sensors.hpp"
#include "shared_map.hpp"
#include "wall_collision.hpp"

namespace libtrq::sim {

std::array<Vec2, 4> footprintCorners(const Pose2D& pose, const RobotConfig& robot) {
  return boxCorners(footprintBox(pose, robot));
}

Vec2 mountPosition(const Pose2D& pose, const RobotConfig& robot, float forward_cm, float strafe_cm) {
  return sensorWorldPosition(pose, robot, SensorMount{"", forward_cm, strafe_cm, 0, 0.0F});
}

std::vector<map::MapSegment> wallOutlines(const map::WorldMap& map) {
  std::vector<map::MapSegment> outlines;
  for (const Wall& wall : buildWalls(map)) {
    outlines.push_back(wall.segment);
  }
  return outlines;
}

RayCaster::RayCaster(const map::WorldMap& map) : shared_(shareMap(map)) {}

float RayCaster::length(const Vec2& origin, float heading, float max_range_cm) const {
  return castRay(origin, heading, max_range_cm, shared_->walls, shared_->index.get());
}

}  // namespace libtrq::sim
