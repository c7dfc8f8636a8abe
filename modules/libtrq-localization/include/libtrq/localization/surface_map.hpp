#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "libtrq/localization/map_point.hpp"
#include "libtrq/map/world_map.hpp"

namespace libtrq::localization {

/// Four float lanes and two double lanes (GCC and Clang vector extensions: SIMD registers where
/// the target has them, plain scalar code elsewhere).
using Floats = float __attribute__((vector_size(16)));
using Doubles = double __attribute__((vector_size(16)));

/// Whether a sensor point touches a kind of surface, and how far the nearest one is, cm.
struct SurfaceContact {
  bool hit = false;
  float distance = std::numeric_limits<float>::infinity();
};

/// The table map laid out for scoring many sensor points: the per-segment constants of each
/// kind in flat arrays, borders appended to the walls, one pass per query. Answers exactly as
/// isOnLine / isTouchingWall and nearestLineDistance / nearestWallDistance do, bit for bit.
class SurfaceMap {
 public:
  explicit SurfaceMap(map::WorldMap table);

  SurfaceContact lineContact(MapPoint q) const;
  SurfaceContact wallContact(MapPoint q) const;

  const map::WorldMap& table() const { return table_; }

 private:
  /// Four segments of one kind, lane by lane; unused lanes hold NaN and never answer. A
  /// contact limit is the largest squared distance whose rounded root is within the
  /// segment's contact threshold (low and high lane pairs).
  struct Block {
    Floats x1, y1, x2, y2, dx, dy, length_squared;
    Doubles contact_limit_low, contact_limit_high;
  };

  static void add(std::vector<Block>& blocks, std::size_t& count, const map::MapSegment& segment, float threshold);
  template <bool kMapRounding>
  static SurfaceContact scan(const std::vector<Block>& blocks, MapPoint q);
  bool withinFastRange(MapPoint q) const;

  map::WorldMap table_;
  std::vector<Block> lines_;
  std::vector<Block> walls_;
  std::size_t line_count_ = 0;
  std::size_t wall_count_ = 0;
  bool fast_range_ = true;  // every coordinate finite and small enough that no step overflows
};

}  // namespace libtrq::localization
