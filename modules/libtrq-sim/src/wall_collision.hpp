#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "libtrq/map/world_map.hpp"
#include "libtrq/sim/records.hpp"
#include "libtrq/sim/wall_cache.hpp"

namespace libtrq::sim {
class FootprintObstacles;
}

namespace libtrq::sim {

/// The robot's footprint rectangle at a pose.
struct FootprintBox {
  Vec2 centre;        ///< map cm
  Vec2 forward_axis;  ///< (cos θ, sin θ)
  Vec2 side_axis;     ///< (-sin θ, cos θ)
  float half_length = 0.0F;
  float half_width = 0.0F;
};

struct WallContact {
  map::MapSegment segment;
  Vec2 normal;      ///< unit, from the wall's line towards the box centre
  Vec2 direction;   ///< unit, from the segment's first to its second end point
  float depth = 0.0F;
  bool hit = false;
};

/// Thin walls of the map: thin wall segments as they are, thick ones as their outline
/// rectangle, then the table border when the table has a size.
WallList buildWalls(const map::WorldMap& map);

FootprintBox footprintBox(const Pose2D& pose, const RobotConfig& robot);
/// The box's corners: front-left, back-left, back-right, front-right (counter-clockwise).
std::array<Vec2, 4> boxCorners(const FootprintBox& box);

/// Separating-axis test of the footprint against one wall, on the wall's direction and normal only.
WallContact testWallContact(const FootprintBox& box, const Wall& wall);
WallContact testWallContact(const Pose2D& pose, const RobotConfig& robot, const map::MapSegment& segment);

inline constexpr int kSegmentIterationLimit = 4000;

inline constexpr std::uint32_t kNoObstacle = UINT32_MAX;

/// What one sweep did.
struct Sweep {
  std::vector<Pose2D> visited;  ///< poses passed through; the last one is where the robot ends
  bool wall_contact = false;    ///< a wall stopped the footprint, pushed it back or made it slide
  /// Lowest owner among the obstacles that stopped, pushed back or deflected the footprint;
  /// kNoObstacle when none did.
  std::uint32_t obstacle = kNoObstacle;
};

/// Sweeps the footprint from start towards target in steps of at most 1 cm and 5°, stopping at
/// walls, pushing out of penetration and sliding along the wall. Reports hitting the iteration
/// limit on standard error. An active index over the walls only speeds the contact tests up;
/// the result is the same. Obstacle edges, when given, block like walls ranked after the list.
Sweep sweepFootprint(const Pose2D& start, const Pose2D& target, const RobotConfig& robot, const WallList& walls,
                     const WallIndex* index = nullptr, const FootprintObstacles* obstacles = nullptr);

/// The poses of sweepFootprint.
std::vector<Pose2D> simulateSegment(const Pose2D& start, const Pose2D& target, const RobotConfig& robot,
                                    const WallList& walls, const WallIndex* index = nullptr);

/// Whether two maps hold the same bits in every value (padding aside): the walls built from
/// them are then the same.
bool sameMapBits(const map::WorldMap& a, const map::WorldMap& b);

}  // namespace libtrq::sim
