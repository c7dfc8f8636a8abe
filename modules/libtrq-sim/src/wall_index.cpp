#include "wall_index.hpp"

#include <array>
#include <limits>
#include <numbers>

namespace libtrq::sim {

namespace {

constexpr double kMaxCoordinateCm = 1e6;
constexpr int kMaxCellsPerAxis = 1024;
// Cells per wall on average: a few walls per cell keep both box and ray queries short.
constexpr double kCellsPerWall = 0.5;
constexpr double kInertLengthCm = 1e-6;  // shorter walls never block nor meet a ray

bool indexable(const Wall& wall) {
  const map::MapSegment& s = wall.segment;
  for (const float v : {s.x1, s.y1, s.x2, s.y2}) {
    if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinateCm) {
      return false;
    }
  }
  return true;
}

// Walls along an axis compute their ray hits without cancellation; only oblique ones can be
// far off when nearly parallel to the ray.
bool oblique(const Wall& wall) {
  const map::MapSegment& s = wall.segment;
  return s.x2 - s.x1 != 0.0F && s.y2 - s.y1 != 0.0F;
}

// Counting sort of (key, wall) pairs into start offsets and a flat wall list.
void bucket(const std::vector<std::pair<std::size_t, std::uint32_t>>& pairs, std::size_t keys,
            std::vector<std::uint32_t>& start, std::vector<std::uint32_t>& walls) {
  start.assign(keys + 1, 0);
  for (const auto& [key, wall] : pairs) {
    ++start[key + 1];
  }
  for (std::size_t k = 0; k < keys; ++k) {
    start[k + 1] += start[k];
  }
  walls.resize(pairs.size());
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  for (const auto& [key, wall] : pairs) {
    walls[fill[key]++] = wall;
  }
}

// Bin edges within the first octant (angles k·π/kDirectionBins up to π/4) as slopes tan(angle).
constexpr int kOctantBins = WallIndex::kDirectionBins / 4;
const std::array<double, kOctantBins + 1> kEdgeSlopes = [] {
  std::array<double, kOctantBins + 1> slopes{};
  for (int k = 1; k < kOctantBins; ++k) {
    slopes[k] = std::tan(k * std::numbers::pi / WallIndex::kDirectionBins);
  }
  slopes[0] = 0.0;
  slopes[kOctantBins] = 1.0;
  return slopes;
}();
// A slope this far from every edge is at least 5e-13 rad from it (the angle changes by at least
// half the slope's change below π/4): some 250 times what atan2, the fold and the division by
// the rounded π miss by together (under 2e-15 rad), while the slope and the edge table are off
// by a few 1e-16 at most. Both routes therefore floor the same number; nearer an edge the angle
// decides.
constexpr double kEdgeSlopeMargin = 1e-12;

}  // namespace

WallIndex::WallIndex(const WallList& walls, std::size_t min_walls) {
  if (walls.size() < min_walls || walls.empty() || walls.size() > UINT32_MAX ||
      !std::all_of(walls.begin(), walls.end(), indexable)) {
    return;
  }
  double min_x = walls[0].segment.x1;
  double max_x = min_x;
  double min_y = walls[0].segment.y1;
  double max_y = min_y;
  for (const Wall& wall : walls) {
    const map::MapSegment& s = wall.segment;
    min_x = std::min({min_x, static_cast<double>(s.x1), static_cast<double>(s.x2)});
    max_x = std::max({max_x, static_cast<double>(s.x1), static_cast<double>(s.x2)});
    min_y = std::min({min_y, static_cast<double>(s.y1), static_cast<double>(s.y2)});
    max_y = std::max({max_y, static_cast<double>(s.y1), static_cast<double>(s.y2)});
  }
  scale_ = std::max({std::fabs(min_x), std::fabs(max_x), std::fabs(min_y), std::fabs(max_y)});
  const double width = std::max(max_x - min_x, 1.0);
  const double height = std::max(max_y - min_y, 1.0);
  cell_ = std::sqrt(width * height / (static_cast<double>(walls.size()) * kCellsPerWall));
  cell_ = std::max({cell_, width / kMaxCellsPerAxis, height / kMaxCellsPerAxis});
  inverse_cell_ = 1.0 / cell_;
  origin_x_ = min_x;
  origin_y_ = min_y;
  cols_ = std::max(1, static_cast<int>(std::ceil(width * inverse_cell_)));
  rows_ = std::max(1, static_cast<int>(std::ceil(height * inverse_cell_)));

  std::vector<std::pair<std::size_t, std::uint32_t>> in_cells;
  std::vector<std::pair<std::size_t, std::uint32_t>> in_bins;
  const double register_slack = roundingSlack(scale_);
  for (std::uint32_t i = 0; i < walls.size(); ++i) {
    const Wall& wall = walls[i];
    if (!(wall.length > kInertLengthCm)) {
      continue;
    }
    const map::MapSegment& s = wall.segment;
    forEachSlab(s.x1, s.y1, s.x2, s.y2, register_slack, [&](int major, CellRange minor, bool along_x) {
      for (int m = minor.first; m <= minor.last; ++m) {
        in_cells.emplace_back(cellIndex(along_x ? major : m, along_x ? m : major), i);
      }
      return true;
    });
    if (oblique(wall)) {
      in_bins.emplace_back(directionBin(s.x2 - s.x1, s.y2 - s.y1), i);
    }
  }
  bucket(in_cells, static_cast<std::size_t>(cols_) * rows_, cell_start_, cell_walls_);
  bucket(in_bins, kDirectionBins, bin_start_, bin_walls_);
}

double WallIndex::roundingSlack(double scale) const { return 0.01 + 1e-4 * std::max(scale, scale_); }

int WallIndex::cellOf(double value, double origin, int count) const {
  const double cell = std::floor((value - origin) * inverse_cell_);
  return static_cast<int>(std::clamp(cell, -1.0, static_cast<double>(count)));
}

WallIndex::CellRange WallIndex::cellsOf(double lo, double hi, double origin, int count) const {
  return CellRange{std::max(cellOf(lo, origin, count), 0), std::min(cellOf(hi, origin, count), count - 1)};
}

int WallIndex::directionBin(double dx, double dy) {
  const double ax = std::fabs(dx);
  const double ay = std::fabs(dy);
  if (!(ax <= std::numeric_limits<double>::max() && ay <= std::numeric_limits<double>::max())) {
    return directionBinByAngle(dx, dy);  // infinite or NaN
  }
  if (dy == 0.0) {
    return 0;  // atan2 gives ±0 or ±π, both folded to 0
  }
  if (dx == 0.0) {
    return kDirectionBins / 2;  // atan2 gives ±π/2 rounded, which is half of π rounded
  }
  // Angle within the quadrant, measured from the nearer axis by its slope in (0, 1].
  const bool steep = ay > ax;
  const double slope = steep ? ax / ay : ay / ax;
  int within = 0;  // edges below the slope, by halving
  for (int step = kOctantBins / 2; step > 0; step /= 2) {
    within += slope > kEdgeSlopes[within + step] ? step : 0;
  }
  if (!(slope - kEdgeSlopes[within] > kEdgeSlopeMargin && kEdgeSlopes[within + 1] - slope > kEdgeSlopeMargin)) {
    return directionBinByAngle(dx, dy);
  }
  const int quadrant_bin = steep ? kDirectionBins / 2 - 1 - within : within;
  // (dx, dy) and (-dx, -dy) lie on one line; with equal signs it rises to the right, the first quadrant.
  return (dx > 0.0) == (dy > 0.0) ? quadrant_bin : kDirectionBins - 1 - quadrant_bin;
}

int WallIndex::directionBinByAngle(double dx, double dy) {
  const double folded = std::fmod(std::atan2(dy, dx), std::numbers::pi);
  const double turn = (folded < 0.0 ? folded + std::numbers::pi : folded) / std::numbers::pi;
  return std::clamp(static_cast<int>(turn * kDirectionBins), 0, kDirectionBins - 1);
}

}  // namespace libtrq::sim
