#pragma once

#include <vector>

#include "libtrq/localization/particle.hpp"
#include "libtrq/localization/records.hpp"
#include "libtrq/map/world_map.hpp"
#include "map_point.hpp"

namespace libtrq::localization {

/// The surfaces a distance sensor's ray stops at, cm: thin walls as they are, thick walls as
/// their outline rectangle, then the four table borders when the table has a size.
class RangeMap {
 public:
  explicit RangeMap(const map::WorldMap& table);

  /// Distance from `origin` along the unit direction (c, s) to the nearest surface, capped at
  /// max_range_cm.
  double cast(MapPoint origin, double c, double s, double max_range_cm) const;

  bool empty() const { return walls_.empty(); }

 private:
  std::vector<map::MapSegment> walls_;
};

/// Log-likelihood of the observation's range readings for one particle. Each reading z
/// (capped at its max range m) against the ray-cast range e (capped alike) scores
/// ln((1 - r) N(z - e; 0, sigma) + r / m): a Gaussian around the expected range mixed with a
/// share r of random readings spread uniformly over the sensor's range.
double rangeLogLikelihood(const RangeMap& ranges, const Particle& particle, const Observation& observation,
                          double noise_cm, double random_share);

/// The largest value rangeLogLikelihood can give for the observation's readings: each one
/// read exactly where the ray cast says.
double rangePeakLogLikelihood(const Observation& observation, double noise_cm, double random_share);

}  // namespace libtrq::localization
