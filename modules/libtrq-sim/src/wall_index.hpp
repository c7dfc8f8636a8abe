#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "band_crossing.hpp"
#include "libtrq/sim/records.hpp"
#include "libtrq/sim/wall_cache.hpp"

namespace libtrq::sim {

/// Uniform grid over a wall list, so that collision and ray queries look only at the walls
/// near the robot instead of scanning the whole list.
///
/// A query hands wall numbers (positions in the list) to a visitor, in no particular order and
/// possibly more than once; every wall that the plain scan could pick is among them. A caller
/// that applies the scan's selection rule with the list position as tie-breaker therefore gets
/// the same bits as the scan. Queries the grid cannot answer safely (non-finite input, an
/// inactive grid) return false without visiting anything, and the caller scans.
class WallIndex {
 public:
  /// Below this many walls the scan is as fast as the grid.
  static constexpr std::size_t kDefaultMinWalls = 48;

  WallIndex() = default;
  /// Builds the grid when the list holds at least min_walls walls whose coordinates are all
  /// finite and within ±1e6 cm; otherwise the index stays inactive.
  explicit WallIndex(const WallList& walls, std::size_t min_walls = kDefaultMinWalls);

  /// Direction bins of lines over [0, π): a bin is 2.8° wide.
  static constexpr int kDirectionBins = 64;

  /// Bin of the line along (dx, dy): floor(kDirectionBins · angle / π) with the angle folded into
  /// [0, π), bit for bit the bin directionBinByAngle computes, for every input. Directions clearly
  /// inside a bin are placed by comparing slopes; those within a hair of a bin edge, and
  /// non-finite ones, take the angle's route.
  static int directionBin(double dx, double dy);
  /// The same bin from the double-precision angle atan2(dy, dx).
  static int directionBinByAngle(double dx, double dy);

  bool active() const { return cols_ > 0; }
  float cellSizeCm() const { return static_cast<float>(cell_); }
  Vec2 gridOrigin() const { return Vec2(static_cast<float>(origin_x_), static_cast<float>(origin_y_)); }

  /// Visits every wall that passes within `radius` cm of `centre`.
  template <class Visit>
  bool visitNear(const Vec2& centre, float radius, Visit&& visit) const;

  /// Visits every wall that a ray from `origin` along (c, s) could hit within `max_range` cm.
  /// `best` is the caller's nearest hit so far; the walk stops once no wall further on can come
  /// nearer.
  template <class Visit>
  bool visitAlongRay(const Vec2& origin, float c, float s, float max_range, const float& best, Visit&& visit) const;

 private:
  struct CellRange {
    int first = 0;
    int last = -1;
  };

  // Slack for single-precision rounding in the callers' tests at coordinates of this size, cm.
  double roundingSlack(double scale) const;
  int cellOf(double value, double origin, int count) const;
  CellRange cellsOf(double lo, double hi, double origin, int count) const;
  std::size_t cellIndex(int col, int row) const { return static_cast<std::size_t>(row) * cols_ + col; }
  template <class Visit>
  void visitCell(int col, int row, Visit& visit) const;
  template <class Visit>
  void visitDirectionBin(int bin, Visit& visit) const;

  // Calls slab(major_cell, minor_cells, along_x) for the cells within `inflate` of the segment p0 -> p1,
  // one slab of the major axis at a time from p0 towards p1, until slab returns false.
  template <class Slab>
  void forEachSlab(double x0, double y0, double x1, double y1, double inflate, Slab&& slab) const;

  double origin_x_ = 0.0;
  double origin_y_ = 0.0;
  double cell_ = 0.0;
  double inverse_cell_ = 0.0;
  double scale_ = 0.0;  ///< largest coordinate magnitude of the walls, cm
  int cols_ = 0;
  int rows_ = 0;
  std::vector<std::uint32_t> cell_start_;  ///< per cell, into cell_walls_; one extra end entry
  std::vector<std::uint32_t> cell_walls_;
  // Oblique walls by direction: a ray nearly parallel to a wall computes its hit with large
  // rounding error, so such walls are always visited for rays of their direction.
  std::vector<std::uint32_t> bin_start_;
  std::vector<std::uint32_t> bin_walls_;
};

template <class Visit>
void WallIndex::visitCell(int col, int row, Visit& visit) const {
  const std::size_t cell = cellIndex(col, row);
  for (std::uint32_t k = cell_start_[cell]; k < cell_start_[cell + 1]; ++k) {
    visit(cell_walls_[k]);
  }
}

template <class Visit>
void WallIndex::visitDirectionBin(int bin, Visit& visit) const {
  for (std::uint32_t k = bin_start_[bin]; k < bin_start_[bin + 1]; ++k) {
    visit(bin_walls_[k]);
  }
}

template <class Visit>
bool WallIndex::visitNear(const Vec2& centre, float radius, Visit&& visit) const {
  if (!active() || !std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(radius) || radius < 0.0F) {
    return false;
  }
  const double cx = centre.x;
  const double cy = centre.y;
  const double reach = radius + roundingSlack(std::max({std::fabs(cx), std::fabs(cy), static_cast<double>(radius)}));
  const CellRange cols = cellsOf(cx - reach, cx + reach, origin_x_, cols_);
  const CellRange rows = cellsOf(cy - reach, cy + reach, origin_y_, rows_);
  for (int row = rows.first; row <= rows.last; ++row) {
    for (int col = cols.first; col <= cols.last; ++col) {
      visitCell(col, row, visit);
    }
  }
  return true;
}

template <class Visit>
bool WallIndex::visitAlongRay(const Vec2& origin, float c, float s, float max_range, const float& best,
                              Visit&& visit) const {
  if (!active() || !std::isfinite(origin.x) || !std::isfinite(origin.y) || !std::isfinite(c) || !std::isfinite(s) ||
      !std::isfinite(max_range) || !(max_range > 0.0F)) {
    return false;
  }
  if (!bin_walls_.empty()) {  // the direction of the ray matters only when some wall is oblique
    const int bin = directionBin(c, s);
    for (int offset = kDirectionBins - 1; offset <= kDirectionBins + 1; ++offset) {
      visitDirectionBin((bin + offset) % kDirectionBins, visit);
    }
  }
  const double x0 = origin.x;
  const double y0 = origin.y;
  const double range = max_range;
  const double x1 = x0 + range * c;
  const double y1 = y0 + range * s;
  const double slack = roundingSlack(std::max({std::fabs(x0), std::fabs(y0), range}));
  forEachSlab(x0, y0, x1, y1, slack, [&](int major, CellRange minor, bool along_x) {
    const double major_start = along_x ? x0 : y0;
    const double major_span = along_x ? x1 - x0 : y1 - y0;
    const double major_origin = along_x ? origin_x_ : origin_y_;
    for (int m = minor.first; m <= minor.last; ++m) {
      visitCell(along_x ? major : m, along_x ? m : major, visit);
    }
    // A wall not met yet lies beyond this slab; its hit is at least this far along the ray.
    const double next_edge =
        major_span > 0.0 ? major_origin + (major + 1) * cell_ - slack : major_origin + major * cell_ + slack;
    const double nearest_beyond = (next_edge - major_start) / major_span * range;
    return !(static_cast<double>(best) < nearest_beyond);
  });
  return true;
}

template <class Slab>
void WallIndex::forEachSlab(double x0, double y0, double x1, double y1, double inflate, Slab&& slab) const {
  const bool along_x = std::fabs(x1 - x0) >= std::fabs(y1 - y0);
  const double p0 = along_x ? x0 : y0;  // major axis
  const double p1 = along_x ? x1 : y1;
  const double q0 = along_x ? y0 : x0;  // minor axis
  const double q1 = along_x ? y1 : x1;
  const double major_origin = along_x ? origin_x_ : origin_y_;
  const double minor_origin = along_x ? origin_y_ : origin_x_;
  const int major_count = along_x ? cols_ : rows_;
  const int minor_count = along_x ? rows_ : cols_;
  const double span = p1 - p0;
  const int step = span >= 0.0 ? 1 : -1;
  const int first = cellOf(p0 - step * inflate, major_origin, major_count);
  const int last = cellOf(p1 + step * inflate, major_origin, major_count);
  for (int major = first; step * (last - major) >= 0; major += step) {
    if (major < 0 || major >= major_count) {
      if ((step > 0) == (major >= major_count)) {
        break;  // left the grid for good
      }
      continue;  // not in the grid yet
    }
    const double band_lo = major_origin + major * cell_ - inflate;
    const double band_hi = major_origin + (major + 1) * cell_ + inflate;
    const std::optional<CrossingExtent> crossing = bandCrossing(p0, p1, q0, q1, band_lo, band_hi);
    if (!crossing) {
      continue;
    }
    const CellRange minor = cellsOf(crossing->lo - inflate, crossing->hi + inflate, minor_origin, minor_count);
    if (!slab(major, minor, along_x)) {
      return;
    }
  }
}

}  // namespace libtrq::sim
