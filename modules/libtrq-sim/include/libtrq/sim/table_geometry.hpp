#pragma once

#include <array>
#include <memory>
#include <vector>

#include "libtrq/map/world_map.hpp"
#include "libtrq/sim/records.hpp"

/// Where the simulator puts things on the table, for code outside it (drawing, checks): the
/// same functions the simulator steps with, in its units (cm, rad, map frame, single precision).
namespace libtrq::sim {

struct SharedMap;

/// Corners of the robot's footprint rectangle at `pose`: front-left, back-left, back-right,
/// front-right (counter-clockwise). The rectangle's centre is the pose moved by
/// (-rotation_center_forward_cm, +rotation_center_strafe_cm) in the body frame.
std::array<Vec2, 4> footprintCorners(const Pose2D& pose, const RobotConfig& robot);

/// The same corners from the same formula evaluated in double precision, for checks that
/// measure distances between footprints finer than the simulator's single precision.
std::array<std::array<double, 2>, 4> footprintCornersInDouble(double x_cm, double y_cm, double theta_rad,
                                                              const RobotConfig& robot);

/// Map point of a body-frame mount forward_cm / strafe_cm from the sensor reference point: both
/// rotation-centre offsets are subtracted (so the strafe sign differs from the footprint's).
Vec2 mountPosition(const Pose2D& pose, const RobotConfig& robot, float forward_cm, float strafe_cm);

/// The thin walls the robot collides with and the distance sensors see: thin wall segments as
/// they are, thick ones as their outline (four edges), then the table border when the table has
/// a size. Line segments are left out.
std::vector<map::MapSegment> wallOutlines(const map::WorldMap& map);

/// Casts distance-sensor rays against one map's walls, with the simulator's wall list and index.
class RayCaster {
 public:
  explicit RayCaster(const map::WorldMap& map);
  /// Distance (cm) from origin along `heading` (rad) to the nearest wall, at most max_range_cm.
  float length(const Vec2& origin, float heading, float max_range_cm) const;

 private:
  std::shared_ptr<const SharedMap> shared_;
};

}  // namespace libtrq::sim
