#pragma once

#include <memory>
#include <vector>

#include "libtrq/map/world_map.hpp"
#include "libtrq/sim/records.hpp"

namespace libtrq::sim {

/// A thin wall segment with its unit direction and length, derived once when the list is built.
struct Wall {
  map::MapSegment segment;  ///< kind WALL, stroke 0
  float length = 0.0F;      ///< |p2 - p1|, cm
  Vec2 direction;           ///< (p2 - p1) / length; zero for a degenerate segment

  explicit Wall(const map::MapSegment& thin_segment);
  /// A wall whose length and unit direction the caller already knows (a footprint's edge).
  Wall(const map::MapSegment& thin_segment, float known_length, const Vec2& known_direction)
      : segment(thin_segment), length(known_length), direction(known_direction) {}
};

using WallList = std::vector<Wall>;

/// Spatial index over a wall list (internal to the simulator).
class WallIndex;

/// The wall list of a map, rebuilt only when the map differs from the one it was built from,
/// with its spatial index when the list is long enough for one to pay.
class WallCache {
 public:
  const WallList& walls(const map::WorldMap& map);
  /// Index of the list last returned by walls(); null while none pays.
  const WallIndex* index() const { return index_.get(); }

 private:
  bool built_ = false;
  map::WorldMap source_;
  WallList walls_;
  std::shared_ptr<const WallIndex> index_;
};

}  // namespace libtrq::sim
