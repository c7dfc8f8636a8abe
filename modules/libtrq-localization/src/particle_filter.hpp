#pragma once

#include <optional>
#include <vector>

#include "block_runner.hpp"
#include "fast_draws.hpp"
#include "kld_sampling.hpp"
#include "libtrq/foundation/pose.hpp"
#include "libtrq/localization/particle.hpp"
#include "libtrq/localization/records.hpp"
#include "libtrq/map/world_map.hpp"
#include "likelihood_averages.hpp"
#include "pose_sampler.hpp"
#include "pose_score.hpp"
#include "random.hpp"
#include "range_map.hpp"
#include "surface_map.hpp"

namespace libtrq::localization {

/// The weighted particle cloud and its operations. Not thread-safe: the service calls it
/// with its lock held. Every random draw comes from the one engine seeded with
/// config.rng_seed, in a fixed order, so equal inputs give equal clouds.
class ParticleFilter {
 public:
  /// Spread of a cloud seeded at a known pose (an odometry reading, a first fix).
  static constexpr double kTightSpread = 1e-4;
  /// Recovery draws each new particle from this many candidates over the free area, at most
  /// kMostCandidates per observation.
  static constexpr std::size_t kCandidatesPerRedraw = 16;
  static constexpr std::size_t kMostCandidates = 40000;
  /// Recovery redraws nothing until the short-term (geometric) mean likelihood of the
  /// readings, relative to the best they allow, falls below this share of the long-term one:
  /// a tracking cloud's likelihood wavers by about this much as walls come into and out of
  /// range and lines pass under the sensors.
  static constexpr double kToleratedLikelihoodDrop = 0.6;

  /// Throws std::invalid_argument for a configuration out of bounds (see checkConfig).
  ParticleFilter(const LocalizationConfig& config, std::optional<map::WorldMap> table_map);

  /// Replaces the cloud with max(1, particle_count) particles drawn around `pose` (with the
  /// adaptive size, that count kept within its bounds).
  void seedCloud(const foundation::Pose& pose, double spread_x, double spread_y, double spread_heading);
  /// Replaces the cloud with particles drawn over the start zones, or over the free area of
  /// the table (all zones, or the one with this index); the largest cloud the size allows.
  /// Forgets the likelihood averages. std::logic_error when there is nowhere to draw from.
  void seedGlobal(std::optional<std::size_t> zone_index = std::nullopt);
  /// The observation's pose with every non-finite value (allowed on unmeasured axes) replaced
  /// by the current estimate's, for seeding a cloud at it.
  foundation::Pose seedPoseFor(const Observation& observation) const;
  /// Index of the start zone with this name (std::invalid_argument when there is none).
  std::size_t zoneIndex(const std::string& name) const;
  /// Moves every particle by (delta.x, delta.y, delta.heading) plus motion-dependent noise.
  /// With heading-aware motion, (delta.x, delta.y) is taken in the odometry frame whose
  /// heading before the move was `odometry_heading`, and turned into each particle's frame.
  void predict(const foundation::Pose& delta, float odometry_heading = 0.0F);
  /// Reweights by the observation, resamples when the cloud degenerates (always with the
  /// adaptive size, and with recovery on when this observation or the last one redraws),
  /// redraws a share of the cloud where the readings fit when recovery is on, the readings
  /// find something and the short-term likelihood falls well below the long-term one, then
  /// redraws the front of the cloud around the observation.
  void applyObservation(const Observation& observation);
  /// Covariance, effective sample size and the converged / lost verdicts of the cloud.
  Confidence confidence() const;
  /// Replaces the cloud as it is (weights included) and forms its estimate: for tests and replays.
  void setParticles(std::vector<Particle> particles);
  void normalizeWeights();
  void resampleSystematic();
  /// The weighted mean of the cloud (circular in heading); with recovery on, the mean of its
  /// dominant mode instead (see DominantMode).
  void updateEstimate();
  /// Whether the observation detects anything: a pose fix, a line or wall seen, a range below
  /// its maximum. Recovery learns and redraws only on such observations.
  static bool findsSomething(const Observation& observation);

  const foundation::Pose& estimate() const { return estimate_; }
  const std::vector<Particle>& particles() const { return particles_; }

 private:
  /// ln of the mean likelihood (weights still log-likelihoods) over the particles that were
  /// not just drawn for recovery; forgets which those were.
  double logMeanLikelihoodOfTracked();
  /// What of an observation a particle is scored on: its pose fix, and the readings the maps can score.
  struct ObservationTerms {
    PoseScore pose;
    bool surfaces;
    bool ranges;
  };
  ObservationTerms termsOf(const Observation& observation) const;
  double logLikelihood(const Particle& particle, const Observation& observation, const ObservationTerms& terms) const;
  /// The largest log-likelihood the observation allows: the one of a pose that explains it exactly.
  double peakLogLikelihood(const Observation& observation, const ObservationTerms& terms) const;
  /// Scores and normalises; with `for_recovery`, returns ln of the mean likelihood of the
  /// tracked particles before normalising, relative to the peak (else 0).
  double scoreAgainst(const Observation& observation, bool for_recovery = false);
  void injectAround(const Observation& observation, std::size_t count);
  std::size_t injectionCount() const;
  std::size_t seedCount() const;
  /// Standard deviations of one prediction's noise: translation (m) and heading (rad), each
  /// floored at 1e-6.
  struct MotionSpreads {
    double translation;
    double heading;
  };
  MotionSpreads motionSpreads(const foundation::Pose& delta) const;
  void predictInParticleFrames(const foundation::Pose& delta, float odometry_heading, const MotionSpreads& spreads);
  void predictFast(const foundation::Pose& delta, float odometry_heading, double sigma_t, double sigma_h);
  /// The counter-based draws of the next fast-mode operation.
  CounterDraws nextDraws();
  void formMeanEstimate();
  void updateEstimateFast();
  /// The observation's whole update in fast mode, without the adaptive size or recovery
  /// (which take the general path): score, normalise, resample when the cloud degenerates,
  /// redraw the front around the observation, rescore.
  void applyObservationFast(const Observation& observation);
  /// Sets every weight to the particle's log-likelihood; returns the largest.
  double scoreFast(const Observation& observation, const ObservationTerms& terms);
  /// Sum and sum of squares of the weights after exponentiateFast.
  struct FastWeights {
    double sum = 0.0;
    double sum_of_squares = 0.0;
  };
  /// Turns log-likelihoods into e^(w - largest), not yet normalised.
  FastWeights exponentiateFast(double largest);
  /// Divides the weights by their sum (all equal when the sum is not finite and positive) and
  /// forms the estimate.
  void normalizeFast(double sum);
  /// Systematic resampling over weights summing to `sum`.
  void resampleFast(double sum);
  void injectFast(const Observation& observation, std::size_t count);
  void resampleKld();
  /// Resamples when the effective sample size falls below resample_effective_sample_ratio of the count.
  void resampleIfDegenerate();
  /// Redraws each particle with probability `share`, from poses that explain the observation.
  void redrawForRecovery(double share, const Observation& observation);
  /// `count` poses drawn over the free area in proportion to the observation's likelihood:
  /// candidates drawn uniformly, then picked by their scores.
  std::vector<foundation::Pose> drawExplaining(const Observation& observation, std::size_t count);

  LocalizationConfig config_;
  std::optional<SurfaceMap> surfaces_;
  std::optional<RangeMap> ranges_;
  std::optional<PoseSampler> sampler_;
  LikelihoodAverages averages_;
  double recovery_share_ = 0.0;
  std::vector<char> fresh_;
  std::uint64_t fast_operations_ = 0;  // 1 for particles the last observation drew for recovery
  foundation::Pose estimate_;
  std::vector<Particle> particles_;
  std::vector<Particle> resampled_;
  std::vector<double> cumulative_;  // fast mode's resampling
  BlockRunner block_runner_;
  Engine rng_;
};

}  // namespace libtrq::localization
