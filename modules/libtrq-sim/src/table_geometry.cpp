/*
 * Geometry helpers that work on the same footprint, sensor and wall model the simulator uses:
 * footprint corners in float or double, a mount point in world coordinates, the thin wall edges of
 * a map, and ray casts against a shared map's walls.
 */
#include "libtrq/sim/table_geometry.hpp"

#include "sensors.hpp"
#include "shared_map.hpp"
#include "wall_collision.hpp"

namespace libtrq::sim {

std::array<Vec2, 4> footprintCorners(const Pose2D& pose, const RobotConfig& robot) {
  return boxCorners(footprintBox(pose, robot));
}

// Computes the whole frame in double, with the side axis (-sin, cos) as in `footprintBox`.
std::array<std::array<double, 2>, 4> footprintCornersInDouble(double x_cm, double y_cm, double theta_rad,
                                                              const RobotConfig& robot) {
  const BoxFrame<double> frame = boxFrame<double>(x_cm, y_cm, theta_rad, robot.rotation_center_forward_cm,
                                                  robot.rotation_center_strafe_cm);
  return boxCornerPoints<double>(frame.centre_x, frame.centre_y, frame.cos, frame.sin, -frame.sin, frame.cos,
                                 robot.length_cm * 0.5, robot.width_cm * 0.5);
}

// Wraps the offsets in a throwaway SensorMount with an empty name and zero port and angle.
Vec2 mountPosition(const Pose2D& pose, const RobotConfig& robot, float forward_cm, float strafe_cm) {
  return sensorWorldPosition(pose, robot, SensorMount{"", forward_cm, strafe_cm, 0, 0.0F});
}

// Each thick stroke becomes four edges, and a table with positive size adds four border edges.
std::vector<map::MapSegment> wallOutlines(const map::WorldMap& map) {
  std::vector<map::MapSegment> outlines;
  for (const Wall& wall : buildWalls(map)) {
    outlines.push_back(wall.segment);
  }
  return outlines;
}

// Holds the SharedMap, so equal maps share their walls and index instead of building them again
// for each caster.
RayCaster::RayCaster(const map::WorldMap& map) : shared_(shareMap(map)) {}

float RayCaster::length(const Vec2& origin, float heading, float max_range_cm) const {
  return castRay(origin, heading, max_range_cm, shared_->walls, shared_->index.get());
}

}  // namespace libtrq::sim
