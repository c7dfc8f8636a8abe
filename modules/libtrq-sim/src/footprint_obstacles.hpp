#pragma once

#include <cstdint>
#include <span>

#include "libtrq/sim/records.hpp"
#include "libtrq/sim/wall_cache.hpp"
#include "wall_collision.hpp"

namespace libtrq::sim {

/// One edge of another robot's footprint outline, met by a sweep or a ray like a table wall.
struct ObstacleEdge {
  const Wall* wall = nullptr;
  std::uint32_t owner = 0;   ///< the robot whose footprint the edge outlines
  std::uint32_t number = 0;  ///< fixed rank among all obstacle edges; decides ties as a wall's list position does
};

/// An edge of another robot's footprint that blocks a step, and whose footprint it outlines.
struct ObstacleContact {
  WallContact contact;                ///< as testWallContact gives it for the edge
  std::uint32_t owner = kNoObstacle;  ///< kNoObstacle when no edge blocks
  float approach = 0.0F;  ///< how far the step came towards the edge (against its normal), cm
};

/// The footprints of the robots other than the one that moves or reads. A query may hand out
/// more edges than can matter, in any order: the callers choose by (depth or distance, number),
/// so the result is the one a scan over every edge would give.
class FootprintObstacles {
 public:
  virtual ~FootprintObstacles() = default;
  /// Edges of every footprint that may come within `radius` cm of `centre`. The span stays
  /// valid until the next query.
  virtual std::span<const ObstacleEdge> near(const Vec2& centre, float radius) const = 0;
  /// Edges of every footprint that the ray from `origin` along (c, s) may meet within `range` cm.
  virtual std::span<const ObstacleEdge> alongRay(const Vec2& origin, float c, float s, float range) const = 0;
  /// The edge that blocks the step `s` (cm) of a footprint that ends as `box`: of the edges it
  /// runs into (towards their normal), the one the step drove it deepest into, counting only
  /// as deep as the step came towards that edge (the depth beyond it was there before the
  /// step); on equal depth the lower number. Counted in full, as a wall's depth is, the far
  /// side of a corner that just reaches into the path would seem met across its whole depth.
  /// No hit when no edge blocks.
  virtual ObstacleContact blockingContact(const FootprintBox& box, const Vec2& s) const = 0;
  /// The lowest owner whose footprint `box` overlaps while the moving robot's footprint where it
  /// stands (before the move) does not; kNoObstacle when none.
  virtual std::uint32_t newOverlap(const FootprintBox& box) const = 0;
  /// newOverlap of the robot's footprint at `pose`.
  virtual std::uint32_t newOverlapAt(const Pose2D& pose, const RobotConfig& robot) const {
    return newOverlap(footprintBox(pose, robot));
  }
};

}  // namespace libtrq::sim
