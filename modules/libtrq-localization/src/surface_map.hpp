#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "map_point.hpp"
#include "libtrq/map/world_map.hpp"

namespace libtrq::localization {

/// Eight segments of one kind, lane by lane; unused lanes hold NaN and never answer. A
/// contact limit is the largest squared distance whose rounded root is within the segment's
/// contact threshold.
struct SegmentBlock {
  static constexpr std::size_t kLanes = 8;
  alignas(32) float x1[kLanes];
  alignas(32) float y1[kLanes];
  alignas(32) float x2[kLanes];
  alignas(32) float y2[kLanes];
  alignas(32) float dx[kLanes];
  alignas(32) float dy[kLanes];
  alignas(32) float length_squared[kLanes];
  alignas(32) double contact_limit[kLanes];
};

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
  /// How many segments a query tests at once: the widest the processor offers, or four (which
  /// every target compiles to); both answer alike.
  enum class Lanes { kWidest, kFour };

  explicit SurfaceMap(map::WorldMap table, Lanes lanes = Lanes::kWidest);

  SurfaceContact lineContact(MapPoint q) const;
  SurfaceContact wallContact(MapPoint q) const;

 private:
  struct Segments {
    std::vector<SegmentBlock> blocks;
    std::size_t count = 0;

    void add(const map::MapSegment& segment, float threshold);
  };

  using Scan = SurfaceContact (*)(const std::vector<SegmentBlock>& blocks, MapPoint q);

  bool withinFastRange(MapPoint q) const;

  map::WorldMap table_;
  Segments lines_;
  Segments walls_;
  bool fast_range_ = true;  // every coordinate finite and small enough that no step overflows
  Scan scan_lines_;
  Scan scan_walls_;
};

}  // namespace libtrq::localization
