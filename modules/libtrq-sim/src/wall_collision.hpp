#pragma once

#include <array>
#include <cmath>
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

/// Where the footprint rectangle stands, in a chosen precision: the simulator steps in float,
/// checks outside it may ask for double; both take the rectangle from these two functions.
template <class Real>
struct BoxFrame {
  Real centre_x;  ///< map cm
  Real centre_y;  ///< map cm
  Real cos;       ///< forward axis (cos, sin); side axis (-sin, cos)
  Real sin;
};

/// The rectangle's centre is the pose moved by (-forward_offset, +strafe_offset) in the body frame.
template <class Real>
BoxFrame<Real> boxFrame(Real x, Real y, Real theta, Real forward_offset, Real strafe_offset) {
  const Real c = std::cos(theta);
  const Real s = std::sin(theta);
  return {x - forward_offset * c - strafe_offset * s, y - forward_offset * s + strafe_offset * c, c, s};
}

/// Corners (x, y) of a rectangle with these axes and half sizes: front-left, back-left,
/// back-right, front-right (counter-clockwise).
template <class Real>
std::array<std::array<Real, 2>, 4> boxCornerPoints(Real centre_x, Real centre_y, Real forward_x, Real forward_y,
                                                   Real side_x, Real side_y, Real half_length, Real half_width) {
  const Real along_x = forward_x * half_length;
  const Real along_y = forward_y * half_length;
  const Real across_x = side_x * half_width;
  const Real across_y = side_y * half_width;
  const Real back_x = centre_x - along_x;
  const Real back_y = centre_y - along_y;
  const Real front_x = centre_x + along_x;
  const Real front_y = centre_y + along_y;
  return {{{front_x + across_x, front_y + across_y},
           {back_x + across_x, back_y + across_y},
           {back_x - across_x, back_y - across_y},
           {front_x - across_x, front_y - across_y}}};
}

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
