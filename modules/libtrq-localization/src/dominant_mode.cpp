/*
 * Finds one dominant pose in a weighted particle cloud in two passes. First, particles that have
 * positive weight and a finite pose are summed per grid cell, and the heaviest cell wins. Then a
 * fixed number of mean-shift steps move the estimate to the weighted mean of the nearby particles.
 * Heading is averaged as a weighted unit vector, so a cluster that straddles +-pi averages near pi
 * and not near 0.
 */
#include "dominant_mode.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <tuple>

#include "libtrq/foundation/angle.hpp"

namespace libtrq::localization {

namespace {

// Running weighted totals, with heading held as sine and cosine; mean divides by w, so it is only
// called once w > 0 is known.
struct WeightedSums {
  double w = 0.0, x = 0.0, y = 0.0, sin = 0.0, cos = 0.0;

  void add(const Particle& p) {
    w += p.weight;
    x += p.weight * p.pose.x;
    y += p.weight * p.pose.y;
    sin += p.weight * std::sin(static_cast<double>(p.pose.heading));
    cos += p.weight * std::cos(static_cast<double>(p.pose.heading));
  }

  foundation::Pose mean(float z) const {
    return foundation::Pose{static_cast<float>(x / w), static_cast<float>(y / w), z,
                            foundation::wrapAngle(static_cast<float>(std::atan2(sin, cos)))};
  }
};

using Cell = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

Cell cellOf(const foundation::Pose& pose) {
  // floor, not truncation, keeps x = -0.05 (cell -1) apart from x = 0.05 (cell 0); adding pi makes
  // the heading non-negative, so heading 1.0 gives 4.14 / 0.5236 = 7.9, which is cell 7.
  const double turn = foundation::wrapAngleExact(static_cast<double>(pose.heading)) + std::numbers::pi;
  return Cell{static_cast<std::int64_t>(std::floor(pose.x / DominantMode::kCellM)),
              static_cast<std::int64_t>(std::floor(pose.y / DominantMode::kCellM)),
              static_cast<std::int64_t>(std::floor(turn / DominantMode::kCellHeadingRad))};
}

}  // namespace

std::optional<foundation::Pose> DominantMode::of(const std::vector<Particle>& particles) {
  // An ordered map: ties between equally heavy cells go to the same one on every platform.
  std::map<Cell, WeightedSums> cells;
  for (const Particle& p : particles) {
    // Zero or negative weights and non-finite poses never reach a cell, so a cloud made only of
    // those leaves the map empty and returns nullopt.
    if (p.weight > 0.0 && std::isfinite(p.pose.x) && std::isfinite(p.pose.y) && std::isfinite(p.pose.heading)) {
      cells[cellOf(p.pose)].add(p);
    }
  }
  const WeightedSums* heaviest = nullptr;
  for (const auto& [cell, sums] : cells) {
    // Strict > keeps the first cell met in key order among equally heavy ones.
    if (heaviest == nullptr || sums.w > heaviest->w) {
      heaviest = &sums;
    }
  }
  if (heaviest == nullptr) {
    return std::nullopt;
  }
  // Height is copied from the first particle; the vector is not empty here, because some particle
  // reached a cell.
  const float z = particles.front().pose.z;
  foundation::Pose mode = heaviest->mean(z);
  for (int shift = 0; shift < kShifts; ++shift) {
    WeightedSums near;
    for (const Particle& p : particles) {
      // The difference is wrapped, so headings pi - 0.1 and -pi + 0.1 are 0.2 apart, not 6.08.
      const double turn = foundation::wrapAngleExact(static_cast<double>(p.pose.heading) - mode.heading);
      // A non-finite position or heading gives NaN, which fails both comparisons, so that particle
      // drops out without an explicit test.
      if (p.weight > 0.0 && std::hypot(p.pose.x - mode.x, p.pose.y - mode.y) <= kRadiusM &&
          std::fabs(turn) <= kHeadingRadiusRad) {
        near.add(p);
      }
    }
    // The negated test also stops on a NaN total; the estimate stays at the last mean when nothing
    // lies within reach.
    if (!(near.w > 0.0)) {
      break;
    }
    mode = near.mean(z);
  }
  return mode;
}

}  // namespace libtrq::localization
