#include "wall_index.hpp"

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
      in_bins.emplace_back(directionBin(std::atan2(static_cast<double>(s.y2 - s.y1), static_cast<double>(s.x2 - s.x1))),
                           i);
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

int WallIndex::directionBin(double angle) const {
  const double folded = std::fmod(angle, std::numbers::pi);
  const double turn = (folded < 0.0 ? folded + std::numbers::pi : folded) / std::numbers::pi;
  return std::clamp(static_cast<int>(turn * kDirectionBins), 0, kDirectionBins - 1);
}

}  // namespace libtrq::sim
