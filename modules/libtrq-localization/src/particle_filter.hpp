#pragma once

#include <optional>
#include <vector>

#include "libtrq/foundation/pose.hpp"
#include "libtrq/localization/particle.hpp"
#include "random.hpp"
#include "libtrq/localization/records.hpp"
#include "surface_map.hpp"
#include "libtrq/map/world_map.hpp"

namespace libtrq::localization {

/// The weighted particle cloud and its operations. Not thread-safe: the service calls it
/// with its lock held. Every random draw comes from the one engine seeded with
/// config.rng_seed, in a fixed order, so equal inputs give equal clouds.
class ParticleFilter {
 public:
  /// Spread of a cloud seeded at a known pose (an odometry reading, a first fix).
  static constexpr double kTightSpread = 1e-4;

  ParticleFilter(const LocalizationConfig& config, std::optional<map::WorldMap> table_map);

  /// Replaces the cloud with max(1, particle_count) particles drawn around `pose`.
  void seedCloud(const foundation::Pose& pose, double spread_x, double spread_y, double spread_heading);
  /// Moves every particle by (delta.x, delta.y, delta.heading) plus motion-dependent noise.
  void predict(const foundation::Pose& delta);
  /// Reweights by the observation, resamples when the cloud degenerates, redraws the front
  /// of the cloud around the observation.
  void applyObservation(const Observation& observation);
  void normalizeWeights();
  void resampleSystematic();
  void updateEstimate();

  const foundation::Pose& estimate() const { return estimate_; }
  const std::vector<Particle>& particles() const { return particles_; }

 private:
  void scoreAgainst(const Observation& observation);
  void injectAround(const Observation& observation, std::size_t count);
  std::size_t injectionCount() const;

  LocalizationConfig config_;
  std::optional<SurfaceMap> surfaces_;
  foundation::Pose estimate_;
  std::vector<Particle> particles_;
  std::vector<Particle> resampled_;
  Engine rng_;
};

}  // namespace libtrq::localization
