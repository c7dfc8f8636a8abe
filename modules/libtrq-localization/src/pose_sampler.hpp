#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "libtrq/foundation/angle.hpp"
#include "libtrq/foundation/pose.hpp"
#include "libtrq/localization/records.hpp"
#include "libtrq/map/world_map.hpp"

namespace libtrq::localization {

/// Draws robot poses uniformly over the free part of start zones (or of the whole table): a
/// point is free when it lies on the table and touches no wall, as isTouchingWall decides.
class PoseSampler {
 public:
  /// Whether a sampler can be built: start zones given, or a table map with a positive size.
  static bool available(const std::vector<StartZone>& zones, const std::optional<map::WorldMap>& table);

  /// Throws std::invalid_argument naming the zone and value: bounds not finite or empty, outside
  /// the table, a heading range that is reversed or wider than a turn, a repeated name, no free
  /// area. Without zones the whole table is the one zone (requires available()).
  PoseSampler(const std::vector<StartZone>& zones, const std::optional<map::WorldMap>& table);

  /// Index of the zone with this name; std::invalid_argument naming it when there is none.
  std::size_t zoneIndex(const std::string& name) const;
  std::size_t zoneCount() const { return zones_.size(); }

  /// One pose over all zones (each in proportion to its area) or in the given one; `uniform`
  /// returns doubles in [0, 1).
  template <class Uniform>
  foundation::Pose draw(Uniform&& uniform, std::optional<std::size_t> zone_index = std::nullopt) const {
    const Zone& zone = zones_[zone_index ? *zone_index : pickZone(uniform())];
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const double x = zone.box.x_min_m + uniform() * (zone.box.x_max_m - zone.box.x_min_m);
      const double y = zone.box.y_min_m + uniform() * (zone.box.y_max_m - zone.box.y_min_m);
      if (isFree(x, y)) {
        return poseAt(zone, x, y, uniform());
      }
    }
    // Free area too small for rejection: one of the free grid points found when checking.
    const auto& point = zone.free_points[static_cast<std::size_t>(uniform() * zone.free_points.size())];
    return poseAt(zone, point.first, point.second, uniform());
  }

 private:
  static constexpr int kAttempts = 200;

  struct Zone {
    StartZone box;
    std::vector<std::pair<double, double>> free_points;  // grid points found free, m
  };

  bool isFree(double x_m, double y_m) const;
  std::size_t pickZone(double u) const;
  static foundation::Pose poseAt(const Zone& zone, double x, double y, double u) {
    const double heading = zone.box.heading_min_rad + u * (zone.box.heading_max_rad - zone.box.heading_min_rad);
    return foundation::Pose{static_cast<float>(x), static_cast<float>(y), 0.0F,
                            foundation::wrapAngle(static_cast<float>(heading))};
  }

  std::optional<map::WorldMap> table_;
  std::vector<Zone> zones_;
  std::vector<double> cumulative_area_;
};

}  // namespace libtrq::localization
