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
  /// The lowest owner whose footprint `box` overlaps while the moving robot's footprint where it
  /// stands (before the move) does not; kNoObstacle when none.
  virtual std::uint32_t newOverlap(const FootprintBox& box) const = 0;
};

}  // namespace libtrq::sim
