#include "libtrq/localization/surface_map.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "libtrq/localization/surface_likelihood.hpp"

namespace libtrq::localization {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

/// Up to this magnitude (cm) no step of a query can overflow float32; other maps and points
/// take the segment-by-segment queries.
constexpr float kFastRange = 1e9F;

bool inFastRange(float v) { return std::fabs(v) <= kFastRange; }

/// For finite arguments hypotf is the double square root of the double sum of squares, rounded
/// once to float (a test holds the library to this), and that rounding is monotonic: the
/// nearest segment can be chosen by its squared length and only its root taken.
/// squaredLengths gives that sum for lanes kFirst and kFirst + 1.
template <int kFirst>
Doubles squaredLengths(Floats x, Floats y) {
  const auto xd = __builtin_convertvector(__builtin_shufflevector(x, x, kFirst, kFirst + 1), Doubles);
  const auto yd = __builtin_convertvector(__builtin_shufflevector(y, y, kFirst, kFirst + 1), Doubles);
  return xd * xd + yd * yd;
}

float rootLength(double squared_length) { return static_cast<float>(std::sqrt(squared_length)); }

/// The largest squared length whose rootLength is within `threshold`: a bisection over the
/// bit patterns of non-negative doubles, which are ordered like their values.
double contactLimit(float threshold) {
  if (!(threshold >= 0.0F)) {
    return -1.0;  // a NaN threshold touches nothing
  }
  if (rootLength(kInfinity) <= threshold) {
    return kInfinity;
  }
  std::uint64_t within = std::bit_cast<std::uint64_t>(0.0);
  std::uint64_t beyond = std::bit_cast<std::uint64_t>(kInfinity);
  while (beyond - within > 1) {
    const std::uint64_t middle = within + (beyond - within) / 2;
    if (rootLength(std::bit_cast<double>(middle)) <= threshold) {
      within = middle;
    } else {
      beyond = middle;
    }
  }
  return std::bit_cast<double>(within);
}

/// The map's own on-line rule (map::isOnLine).
float lineContactThreshold(const map::MapSegment& line) { return std::max(line.stroke_width_cm * 0.5F, 0.75F); }

bool segmentInFastRange(const map::MapSegment& s) {
  return inFastRange(s.x1) && inFastRange(s.y1) && inFastRange(s.x2) && inFastRange(s.y2);
}

}  // namespace

void SurfaceMap::add(std::vector<Block>& blocks, std::size_t& count, const map::MapSegment& segment,
                     float threshold) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const std::size_t lane = count % 4;
  if (lane == 0) {
    const Floats unused{kNaN, kNaN, kNaN, kNaN};
    blocks.push_back(Block{unused, unused, unused, unused, unused, unused, unused, Doubles{-1.0, -1.0},
                           Doubles{-1.0, -1.0}});
  }
  ++count;
  Block& block = blocks.back();
  const float dx = segment.x2 - segment.x1;
  const float dy = segment.y2 - segment.y1;
  block.x1[lane] = segment.x1;
  block.y1[lane] = segment.y1;
  block.x2[lane] = segment.x2;
  block.y2[lane] = segment.y2;
  block.dx[lane] = dx;
  block.dy[lane] = dy;
  block.length_squared[lane] = dx * dx + dy * dy;
  (lane < 2 ? block.contact_limit_low : block.contact_limit_high)[lane % 2] = contactLimit(threshold);
}

SurfaceMap::SurfaceMap(map::WorldMap table) : table_(std::move(table)) {
  for (const map::MapSegment& segment : table_.segments) {
    if (segment.kind == map::LINE) {
      add(lines_, line_count_, segment, lineContactThreshold(segment));
    } else if (segment.kind == map::WALL) {
      add(walls_, wall_count_, segment, wallContactThreshold(segment));
    } else {
      continue;
    }
    fast_range_ = fast_range_ && segmentInFastRange(segment);
  }
  if (hasBorders(table_)) {
    for (const map::MapSegment& border : tableBorders(table_)) {
      add(walls_, wall_count_, border, kBorderContactCm);
      fast_range_ = fast_range_ && segmentInFastRange(border);
    }
  }
}

bool SurfaceMap::withinFastRange(MapPoint q) const { return fast_range_ && inFastRange(q.x) && inFastRange(q.y); }

SurfaceContact SurfaceMap::lineContact(MapPoint q) const {
  if (!withinFastRange(q)) {
    return {map::isOnLine(table_, q.x, q.y), nearestLineDistance(table_, q)};
  }
  return scan<true>(lines_, q);
}

SurfaceContact SurfaceMap::wallContact(MapPoint q) const {
  if (!withinFastRange(q)) {
    return {isTouchingWall(table_, q), nearestWallDistance(table_, q)};
  }
  return scan<false>(walls_, q);
}

// The float steps of segmentDistance, four segments at a time (vector lanes round exactly as
// scalars do); with kMapRounding the contact test uses the foot point as map::isOnLine rounds
// it, p1 + d * t / |d|^2. A lane with NaN compares false everywhere, so it never answers.
template <bool kMapRounding>
SurfaceContact SurfaceMap::scan(const std::vector<Block>& blocks, MapPoint q) {
  Doubles nearest_low{kInfinity, kInfinity};
  Doubles nearest_high = nearest_low;
  auto touching = Doubles{} < Doubles{};  // all lanes false
  for (const Block& b : blocks) {
    const Floats ax = q.x - b.x1;
    const Floats ay = q.y - b.y1;
    const Floats dot = ax * b.dx + ay * b.dy;
    const auto before = dot <= 0.0F;
    const auto after = dot >= b.length_squared;
    const Floats u = dot / b.length_squared;
    const Floats to_end_x = q.x - b.x2;
    const Floats to_end_y = q.y - b.y2;
    const Floats ex = before ? ax : (after ? to_end_x : q.x - (b.x1 + u * b.dx));
    const Floats ey = before ? ay : (after ? to_end_y : q.y - (b.y1 + u * b.dy));
    Floats cx = ex;
    Floats cy = ey;
    if constexpr (kMapRounding) {
      cx = before ? ax : (after ? to_end_x : q.x - (b.x1 + b.dx * dot / b.length_squared));
      cy = before ? ay : (after ? to_end_y : q.y - (b.y1 + b.dy * dot / b.length_squared));
    }
    const Doubles squared_low = squaredLengths<0>(ex, ey);
    const Doubles squared_high = squaredLengths<2>(ex, ey);
    nearest_low = squared_low < nearest_low ? squared_low : nearest_low;
    nearest_high = squared_high < nearest_high ? squared_high : nearest_high;
    touching |= squaredLengths<0>(cx, cy) <= b.contact_limit_low;
    touching |= squaredLengths<2>(cx, cy) <= b.contact_limit_high;
  }
  const double nearest = std::min({nearest_low[0], nearest_low[1], nearest_high[0], nearest_high[1]});
  return {touching[0] != 0 || touching[1] != 0, rootLength(nearest)};
}

}  // namespace libtrq::localization
