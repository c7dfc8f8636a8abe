/*
 * Keeps a cloud of weighted pose particles and the estimate formed from them. predict moves every
 * particle by an odometry delta plus noise. applyObservation goes through several steps in turn:
 * it overwrites the weights with log-likelihoods, normalises them, resamples (KLD, systematic, or
 * only when degenerate), may redraw a share of the cloud for recovery and inject particles around
 * a pose fix, and then refreshes estimate_. The fast_mode paths swap in block-parallel and
 * counter-based variants. fresh_, recovery_share_ and averages_ carry recovery state from one
 * observation to the next.
 */
#include "particle_filter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "dominant_mode.hpp"
#include "input_checks.hpp"
#include "libtrq/foundation/angle.hpp"
#include "surface_likelihood.hpp"

namespace libtrq::localization {

namespace {

/// A sigma as a distribution scale: unmeasured (non-finite) axes get a tight 1e-4.
double sanitizedSpread(double sigma) { return std::isfinite(sigma) ? std::max(sigma, 1e-6) : 1e-4; }

float noise(PolarNormal& normal, Engine& rng) { return static_cast<float>(normal(rng)); }

}  // namespace

ParticleFilter::ParticleFilter(const LocalizationConfig& config, std::optional<map::WorldMap> table_map)
    : config_(config), averages_(config.recovery_alpha_slow, config.recovery_alpha_fast, LikelihoodAverages::Averaging::kLogLikelihood),
      block_runner_(config.fast_mode_threads), rng_(config.rng_seed) {
  // The config is checked before table_map is used. ranges_ is built from *table_map before
  // surfaces_ takes it by move, so these two lines must stay in this order.
  checkConfig(config, table_map);
  if (PoseSampler::available(config.start_zones, table_map)) {
    sampler_.emplace(config.start_zones, table_map);
  }
  if (table_map) {
    ranges_.emplace(*table_map);
    surfaces_.emplace(std::move(*table_map));
  }
}

// The count is never 0, so 1 / n weights stay finite. For example, with KLD bounds 100..2000,
// particle_count 5000 seeds 2000 particles; without KLD, a count of 0 seeds 1.
std::size_t ParticleFilter::seedCount() const {
  std::int32_t n = config_.particle_count;
  if (kldEnabled(config_)) {
    n = std::clamp(n, config_.kld_min_particles, config_.kld_max_particles);
  }
  return n > 1 ? static_cast<std::size_t>(n) : 1;
}

void ParticleFilter::seedGlobal(std::optional<std::size_t> zone_index) {
  if (!sampler_) {
    throw std::logic_error(
        "nowhere to draw poses from: give start_zones, or a table_map with a positive table size");
  }
  // With KLD, a global cloud starts at the upper bound, and resampleKld may shrink it later as the
  // particles gather.
  const std::size_t n = kldEnabled(config_) ? static_cast<std::size_t>(config_.kld_max_particles) : seedCount();
  const double weight = 1.0 / static_cast<double>(n);
  particles_.assign(n, Particle{});
  for (Particle& p : particles_) {
    p = Particle{sampler_->draw([this] { return uniformDouble(rng_); }, zone_index), weight};
  }
  // Recovery state learned for the old cloud is dropped, so the new cloud is not judged against
  // it.
  averages_.reset();
  recovery_share_ = 0.0;
  fresh_.clear();
  updateEstimate();
}

std::size_t ParticleFilter::zoneIndex(const std::string& name) const {
  if (!sampler_) {
    throw std::invalid_argument("zone: '" + name + "' names a start zone, but the service has none");
  }
  return sampler_->zoneIndex(name);
}

// Any non-finite axis of the fix falls back to the current estimate. For example, a fix with x and
// y but a NaN heading keeps estimate_.heading.
foundation::Pose ParticleFilter::seedPoseFor(const Observation& observation) const {
  foundation::Pose pose = observation.pose;
  for (auto [value, fallback] : {std::pair{&pose.x, estimate_.x}, std::pair{&pose.y, estimate_.y},
                                 std::pair{&pose.z, estimate_.z}, std::pair{&pose.heading, estimate_.heading}}) {
    if (!std::isfinite(*value)) {
      *value = fallback;
    }
  }
  return pose;
}

// z is copied unnoised to every particle. estimate_ is set to the seed pose directly rather than
// through updateEstimate.
void ParticleFilter::seedCloud(const foundation::Pose& pose, double spread_x, double spread_y,
                               double spread_heading) {
  const std::size_t n = seedCount();
  particles_.clear();
  particles_.reserve(n);
  PolarNormal nx(sanitizedSpread(spread_x));
  PolarNormal ny(sanitizedSpread(spread_y));
  PolarNormal nh(sanitizedSpread(spread_heading));
  const double weight = 1.0 / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float x = pose.x + noise(nx, rng_);
    const float y = pose.y + noise(ny, rng_);
    const float heading = foundation::wrapAngle(noise(nh, rng_) + pose.heading);
    particles_.push_back(Particle{foundation::Pose{x, y, pose.z, heading}, weight});
  }
  estimate_ = pose;
}

// Noise grows with distance and turn. For example, a delta of (0.3, 0.4) travels 0.5 m, so with
// 0.1 per m and 0.01 m of base noise the translation sigma is 0.06. The 1e-6 floor keeps the scale
// positive.
ParticleFilter::MotionSpreads ParticleFilter::motionSpreads(const foundation::Pose& delta) const {
  const double travelled = std::hypot(static_cast<double>(delta.x), static_cast<double>(delta.y));
  return MotionSpreads{
      std::max(1e-6, travelled * config_.process_translation_noise_per_m + config_.process_translation_noise_m),
      std::max(1e-6, std::fabs(static_cast<double>(delta.heading)) * config_.process_heading_noise_per_rad +
                         config_.process_heading_noise_rad)};
}

void ParticleFilter::predict(const foundation::Pose& delta, float odometry_heading) {
  // An empty cloud is reseeded tightly around the last estimate before it is moved.
  if (particles_.empty()) {
    seedCloud(estimate_, kTightSpread, kTightSpread, kTightSpread);
  }
  const MotionSpreads spreads = motionSpreads(delta);
  if (config_.fast_mode) {
    predictFast(delta, odometry_heading, spreads.translation, spreads.heading);
    if (recoveryEnabled(config_)) {
      updateEstimate();  // the dominant mode's, over the mean the fast prediction formed
    }
    return;
  }
  if (config_.heading_aware_motion) {
    predictInParticleFrames(delta, odometry_heading, spreads);
    return;
  }
  PolarNormal nx(spreads.translation);
  PolarNormal ny(spreads.translation);
  PolarNormal nh(spreads.heading);
  // This path adds the delta in the world frame to every particle, whatever that particle's
  // heading.
  for (Particle& p : particles_) {
    p.pose.x = (noise(nx, rng_) + delta.x) + p.pose.x;
    p.pose.y = (noise(ny, rng_) + delta.y) + p.pose.y;
    p.pose.heading = foundation::wrapAngle((delta.heading + p.pose.heading) + noise(nh, rng_));
  }
  updateEstimate();
}

void ParticleFilter::predictInParticleFrames(const foundation::Pose& delta, float odometry_heading,
                                             const MotionSpreads& spreads) {
  PolarNormal nx(spreads.translation);
  PolarNormal ny(spreads.translation);
  PolarNormal nh(spreads.heading);
  const double dx = delta.x;
  const double dy = delta.y;
  for (Particle& p : particles_) {
    const float ex = noise(nx, rng_);
    const float ey = noise(ny, rng_);
    // The particle's frame is the odometry's turned by the difference of their headings.
    const double turn = static_cast<double>(p.pose.heading) - static_cast<double>(odometry_heading);
    const double c = std::cos(turn);
    const double s = std::sin(turn);
    p.pose.x = static_cast<float>((c * dx - s * dy) + static_cast<double>(ex) + static_cast<double>(p.pose.x));
    p.pose.y = static_cast<float>((s * dx + c * dy) + static_cast<double>(ey) + static_cast<double>(p.pose.y));
    p.pose.heading = foundation::wrapAngle((delta.heading + p.pose.heading) + noise(nh, rng_));
  }
  updateEstimate();
}

CounterDraws ParticleFilter::nextDraws() {
  // The operation counter increments on each call, so each fast operation gets its own stream, and
  // the same seed gives the same streams.
  return CounterDraws(splitMix64(config_.rng_seed) ^ splitMix64(0xFA57ULL << 40 | ++fast_operations_));
}

// This must run while weights are still log-likelihoods, before normalizeWeights. It computes a
// log-sum-exp shifted by the largest weight; for example, weights -1 and -3 give -1 + log((1 +
// e^-2) / 2) ≈ -1.57. Fresh particles are skipped only when fresh_ matches the cloud and holds at
// least one zero, so at least one particle is counted. Clearing fresh_ limits the exclusion to a
// single observation.
double ParticleFilter::logMeanLikelihoodOfTracked() {
  // Particles just drawn for recovery are left out: counted in, they would lower the average
  // by their own share and so call for more of them, a loop that feeds itself.
  const bool skip_fresh = fresh_.size() == particles_.size() &&
                          std::find(fresh_.begin(), fresh_.end(), char{0}) != fresh_.end();
  double largest = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < particles_.size(); ++i) {
    if (!(skip_fresh && fresh_[i])) {
      largest = std::max(largest, particles_[i].weight);
    }
  }
  double sum = 0.0;
  std::size_t counted = 0;
  for (std::size_t i = 0; i < particles_.size(); ++i) {
    if (!(skip_fresh && fresh_[i])) {
      sum += std::exp(particles_[i].weight - largest);
      ++counted;
    }
  }
  fresh_.clear();
  return largest + std::log(sum / static_cast<double>(counted));
}

double ParticleFilter::logLikelihood(const Particle& particle, const Observation& observation,
                                     const ObservationTerms& terms) const {
  // The score is a sum of logs: pose fix, then surface and range terms when termsOf enabled them.
  double score = terms.pose(particle, observation);
  if (terms.surfaces) {
    score += surfaceLogLikelihood(*surfaces_, particle, observation);
  }
  if (terms.ranges) {
    score += rangeLogLikelihood(*ranges_, particle, observation, config_.range_noise_cm, config_.range_random_share);
  }
  return score;
}

ParticleFilter::ObservationTerms ParticleFilter::termsOf(const Observation& observation) const {
  // Without readings the surface term is +0.0, which changes no weight once normalised.
  return ObservationTerms{PoseScore(observation), surfaces_ && !observation.surface_measurements.empty(),
                          ranges_ && !observation.range_measurements.empty()};
}

double ParticleFilter::peakLogLikelihood(const Observation& observation, const ObservationTerms& terms) const {
  // This is the highest total the enabled terms can reach, built term for term like logLikelihood.
  double peak = terms.pose.peak();
  if (terms.surfaces) {
    peak += surfacePeakLogLikelihood(observation);
  }
  if (terms.ranges) {
    peak += rangePeakLogLikelihood(observation, config_.range_noise_cm, config_.range_random_share);
  }
  return peak;
}

double ParticleFilter::scoreAgainst(const Observation& observation, bool for_recovery) {
  const ObservationTerms terms = termsOf(observation);
  const auto score = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // Previous weights are replaced, not multiplied in. Each block writes only its own index
      // range, so the fast path's blocks do not share elements.
      particles_[i].weight = logLikelihood(particles_[i], observation, terms);
    }
  };
  if (config_.fast_mode) {
    block_runner_.forBlocks(particles_.size(), [&](std::size_t, std::size_t begin, std::size_t end) { score(begin, end); });
  } else {
    score(0, particles_.size());
  }
  // Measured against the best the readings allow, so that the average does not drop merely
  // because a reading appears (a sensor sees a line, a wall comes into range) that scores
  // lower even at the true pose.
  const double log_mean = for_recovery ? logMeanLikelihoodOfTracked() - peakLogLikelihood(observation, terms) : 0.0;
  normalizeWeights();
  return log_mean;
}

std::size_t ParticleFilter::injectionCount() const {
  const double n = static_cast<double>(particles_.size());
  // For example, 200 particles at a ratio of 0.05 give 10. A ratio of zero, a negative ratio or
  // NaN gives 0 through !(k > 0), and a ratio of 1 or more gives the whole cloud.
  const double k = std::round(n * config_.observation_injection_ratio);
  if (!(k > 0.0)) {
    return 0;
  }
  return k >= n ? particles_.size() : static_cast<std::size_t>(k);
}

// Overwrites the poses of the first `count` particles, and only on axes whose sigma is finite;
// weights are left as they are, for the caller to rescore.
void ParticleFilter::injectAround(const Observation& observation, std::size_t count) {
  const bool measured_x = std::isfinite(observation.sigma[0]);
  const bool measured_y = std::isfinite(observation.sigma[1]);
  const bool measured_h = std::isfinite(observation.sigma[2]);
  if (config_.fast_mode) {
    injectFast(observation, count);
    return;
  }
  PolarNormal nx(sanitizedSpread(observation.sigma[0]));
  PolarNormal ny(sanitizedSpread(observation.sigma[1]));
  PolarNormal nh(sanitizedSpread(observation.sigma[2]));
  for (std::size_t i = 0; i < count; ++i) {
    foundation::Pose& pose = particles_[i].pose;
    if (measured_x) {
      pose.x = observation.pose.x + noise(nx, rng_);
    }
    if (measured_y) {
      pose.y = observation.pose.y + noise(ny, rng_);
    }
    if (measured_h) {
      pose.heading = foundation::wrapAngle(observation.pose.heading + noise(nh, rng_));
    }
  }
}

void ParticleFilter::applyObservation(const Observation& observation) {
  if (particles_.empty()) {
    seedCloud(seedPoseFor(observation), observation.sigma[0], observation.sigma[1], observation.sigma[2]);
  }
  // The fast observation path is taken only when neither KLD nor recovery is configured.
  if (config_.fast_mode && !kldEnabled(config_) && !recoveryEnabled(config_)) {
    applyObservationFast(observation);
    return;
  }
  // The estimate of the normalised weights is always overwritten at the end (their sum is
  // positive), so it is not formed here.
  const double log_mean_likelihood = scoreAgainst(observation, recoveryEnabled(config_));

  // Readings that find nothing (no line, no wall, every range beyond its maximum) fit most of
  // the open table: they say little about whether the cloud is lost, yet a tracking cloud's
  // likelihood dips under them as its edge predicts a wall coming into range. They neither
  // teach the recovery averages nor redraw.
  const bool recovering = recoveryEnabled(config_) && findsSomething(observation);
  if (recovering) {
    averages_.learn(log_mean_likelihood);
  }
  // This is the share of the cloud to redraw, as judged by the slow and fast averages against the
  // tolerated drop; it is 0 whenever the observation is not learned from.
  const double share = recovering ? averages_.redrawShare(kToleratedLikelihoodDrop) : 0.0;
  if (kldEnabled(config_)) {
    resampleKld();
  } else if (share > 0.0 || recovery_share_ > 0.0) {
    // Around a redraw, every time: the redrawn particles join an evenly weighted cloud, and
    // last one observation if bad. A tracking cloud is resampled as without recovery, since
    // resampling at every observation thins it out.
    resampleSystematic();
  } else {
    resampleIfDegenerate();
  }
  if (recoveryEnabled(config_)) {
    // Redrawn particles already follow this observation's likelihood: the cloud stays evenly weighted.
    redrawForRecovery(share, observation);
  }

  if (const std::size_t k = injectionCount(); k > 0) {
    injectAround(observation, k);
    // The injected particles are rescored and normalised; with for_recovery false, fresh_ and the
    // averages are untouched.
    scoreAgainst(observation);
  }
  updateEstimate();
}

// Weights are taken as given, not normalised, before the estimate is recomputed.
void ParticleFilter::setParticles(std::vector<Particle> particles) {
  particles_ = std::move(particles);
  updateEstimate();
}

namespace {

/// Turns log weights into weights that sum to 1 (all equal when none is finite and positive).
void normalizeLogWeights(std::vector<Particle>& particles) {
  // Subtracting the largest weight keeps exp from overflowing. For example, -1000 and -1001 become
  // 1 and e^-1, then 0.73 and 0.27. All -inf weights give NaN differences and a NaN sum, so the
  // cloud falls back to uniform weights.
  double largest = -std::numeric_limits<double>::infinity();
  for (const Particle& p : particles) {
    if (p.weight > largest) {
      largest = p.weight;
    }
  }
  double sum = 0.0;
  for (Particle& p : particles) {
    p.weight = std::exp(p.weight - largest);
    sum += p.weight;
  }
  if (sum > 0.0 && std::isfinite(sum)) {
    for (Particle& p : particles) {
      p.weight /= sum;
    }
  } else {
    const double uniform = 1.0 / static_cast<double>(particles.size());
    for (Particle& p : particles) {
      p.weight = uniform;
    }
  }
}

/// Systematic resampling of n particles from `from` (weights summing to 1) into `to`, each of
/// weight 1 / n; u in [0, 1) places the comb.
void drawSystematic(const std::vector<Particle>& from, std::size_t n, double u, std::vector<Particle>& to) {
  // from must be non-empty. For example, with n = 4 and u = 0.5, the teeth sit at 0.125, 0.375,
  // 0.625 and 0.875; weights 0.5 and 0.5 then yield two copies of each particle. The i + 1 bound
  // keeps the last particle when rounding leaves the cumulative sum just short of a tooth.
  const double step = 1.0 / static_cast<double>(n);
  const double u0 = u * step;
  std::size_t i = 0;
  double cumulative = from[0].weight;
  to.clear();
  to.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double t = u0 + static_cast<double>(j) * step;
    while (t > cumulative && i + 1 < from.size()) {
      ++i;
      cumulative += from[i].weight;
    }
    to.push_back(Particle{from[i].pose, step});
  }
}

}  // namespace

void ParticleFilter::normalizeWeights() { normalizeLogWeights(particles_); }

void ParticleFilter::resampleSystematic() {
  if (particles_.empty()) {
    return;
  }
  // One uniform draw places the whole comb: from counter draws in fast mode, else from rng_.
  const double u = config_.fast_mode ? nextDraws().uniform(0, 0) : uniformDouble(rng_);
  drawSystematic(particles_, particles_.size(), u, resampled_);
  particles_.swap(resampled_);
}

void ParticleFilter::resampleIfDegenerate() {
  double sum_of_squares = 0.0;
  for (const Particle& p : particles_) {
    sum_of_squares += p.weight * p.weight;
  }
  // For weights summing to 1, this is 1 / Σw². For example, 100 even weights of 0.01 give 100.
  // With a ratio of 0.5, a cloud of 100 is resampled once this falls below 50.
  const double effective_sample_size = sum_of_squares > 0.0 ? 1.0 / sum_of_squares : 0.0;
  if (static_cast<double>(particles_.size()) * config_.resample_effective_sample_ratio > effective_sample_size) {
    resampleSystematic();
  }
}

// Draws with replacement until there are at least kld_min_particles and at least the KLD bound,
// but never more than kld_max_particles. The bound starts at 1 and is recomputed only when
// histogram.add reports true. upper_bound finds the first cumulative weight above the target, and
// the min clamps a target that rounding lets reach the total.
void ParticleFilter::resampleKld() {
  const std::size_t n = particles_.size();
  if (n == 0) {
    return;
  }
  std::vector<double> cumulative(n);
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    total += particles_[i].weight;
    cumulative[i] = total;
  }
  const auto low = static_cast<std::size_t>(config_.kld_min_particles);
  const auto high = static_cast<std::size_t>(config_.kld_max_particles);
  KldHistogram histogram(config_.kld_bin_size_m, config_.kld_bin_heading_rad);
  resampled_.clear();
  double bound = 1.0;
  while (resampled_.size() < high && (resampled_.size() < low || static_cast<double>(resampled_.size()) < bound)) {
    const double target = uniformDouble(rng_) * total;
    const auto it = std::upper_bound(cumulative.begin(), cumulative.end(), target);
    const std::size_t i = std::min(static_cast<std::size_t>(it - cumulative.begin()), n - 1);
    resampled_.push_back(particles_[i]);
    if (histogram.add(particles_[i].pose)) {
      bound = kldSampleBound(histogram.occupied(), config_.kld_epsilon, config_.kld_z);
    }
  }
  const double weight = 1.0 / static_cast<double>(resampled_.size());
  for (Particle& p : resampled_) {
    p.weight = weight;
  }
  particles_.swap(resampled_);
}

void ParticleFilter::redrawForRecovery(double share, const Observation& observation) {
  // The share is recorded even when nothing is redrawn, since confidence() reports it and
  // resampling keys off it at the next observation.
  recovery_share_ = share;
  if (!(share > 0.0) || !sampler_) {
    return;
  }
  fresh_.assign(particles_.size(), 0);
  std::size_t count = 0;
  for (char& fresh : fresh_) {
    // Each particle is picked independently with probability share; for example, a share of 0.1
    // over 200 particles marks about 20.
    if (uniformDouble(rng_) < share) {
      fresh = 1;
      ++count;
    }
  }
  if (count == 0) {
    return;
  }
  const std::vector<foundation::Pose> poses = drawExplaining(observation, count);
  // Weight 1 / size matches the evenly weighted cloud that systematic resampling leaves just
  // before this call.
  const double weight = 1.0 / static_cast<double>(particles_.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < particles_.size(); ++i) {
    if (fresh_[i]) {
      particles_[i] = Particle{poses[next++], weight};
    }
  }
}

std::vector<foundation::Pose> ParticleFilter::drawExplaining(const Observation& observation, std::size_t count) {
  // Uniform draws alone would rarely land where a handful of readings fit (a few cm and
  // degrees out of a whole table); candidates that explain the readings are kept instead, as
  // in sensor resetting, so that a lost cloud gets hypotheses worth keeping.
  const std::size_t pool = std::max(count, std::min(count * kCandidatesPerRedraw, kMostCandidates));
  const ObservationTerms terms = termsOf(observation);
  std::vector<Particle> candidates(pool);
  for (Particle& c : candidates) {
    c.pose = sampler_->draw([this] { return uniformDouble(rng_); });
    c.weight = logLikelihood(c, observation, terms);
  }
  normalizeLogWeights(candidates);
  std::vector<Particle> picked;
  // The candidates are resampled in proportion to how well each explains the observation.
  drawSystematic(candidates, count, uniformDouble(rng_), picked);
  std::vector<foundation::Pose> poses;
  poses.reserve(count);
  for (const Particle& p : picked) {
    poses.push_back(p.pose);
  }
  return poses;
}

Confidence ParticleFilter::confidence() const {
  Confidence c;
  // estimate is estimate_, which may be the dominant mode, while the covariance below is taken
  // about the weighted mean.
  c.estimate = estimate_;
  c.particle_count = particles_.size();
  c.recovery_share = recovery_share_;
  if (particles_.empty()) {
    return c;
  }
  double sw = 0.0;
  double sww = 0.0;
  double sx = 0.0;
  double sy = 0.0;
  double ssin = 0.0;
  double scos = 0.0;
  for (const Particle& p : particles_) {
    sw += p.weight;
    sww += p.weight * p.weight;
    sx += p.weight * p.pose.x;
    sy += p.weight * p.pose.y;
    ssin += p.weight * std::sin(static_cast<double>(p.pose.heading));
    scos += p.weight * std::cos(static_cast<double>(p.pose.heading));
  }
  if (!(sw > 0.0)) {
    return c;
  }
  // (Σw)² / Σw² gives the effective sample size even if the weights do not sum to 1.
  c.effective_sample_size = sw * sw / sww;
  // The heading mean is circular, and each heading offset is wrapped, so particles near +π and -π
  // count as close.
  const double mean[3] = {sx / sw, sy / sw, std::atan2(ssin, scos)};
  for (const Particle& p : particles_) {
    const double d[3] = {p.pose.x - mean[0], p.pose.y - mean[1],
                         foundation::wrapAngleExact(static_cast<double>(p.pose.heading) - mean[2])};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        c.covariance[i][j] += p.weight * d[i] * d[j];
      }
    }
  }
  for (auto& row : c.covariance) {
    for (double& v : row) {
      v /= sw;
    }
  }
  const double position_spread = std::sqrt(c.covariance[0][0] + c.covariance[1][1]);
  const double heading_spread = std::sqrt(c.covariance[2][2]);
  c.converged = position_spread <= Confidence::kConvergedPositionM && heading_spread <= Confidence::kConvergedHeadingRad;
  // A cloud counts as lost when it is too spread out, or when half or more of it was redrawn for
  // recovery.
  c.lost = position_spread > Confidence::kLostPositionM || heading_spread > Confidence::kLostHeadingRad ||
           recovery_share_ >= 0.5;
  return c;
}

// Returns true for any finite sigma, any detected surface, or any range below its maximum.
bool ParticleFilter::findsSomething(const Observation& observation) {
  for (double sigma : observation.sigma) {
    if (std::isfinite(sigma)) {
      return true;  // a pose fix
    }
  }
  for (const Observation::SurfaceMeasurement& m : observation.surface_measurements) {
    if (m.detected) {
      return true;
    }
  }
  for (const Observation::RangeMeasurement& m : observation.range_measurements) {
    if (m.range_cm < m.max_range_cm) {
      return true;
    }
  }
  return false;
}

void ParticleFilter::updateEstimate() {
  // In the non-fast path, the mean leaves estimate_.z as it was.
  formMeanEstimate();
  if (recoveryEnabled(config_)) {
    // Recovery keeps hypotheses elsewhere on purpose; the robot is where the heaviest of them is.
    if (const std::optional<foundation::Pose> mode = DominantMode::of(particles_)) {
      estimate_.x = mode->x;
      estimate_.y = mode->y;
      estimate_.heading = mode->heading;
    }
  }
}

// For example, headings of 3.1 and -3.1 rad average to about π through atan2, not to 0.
void ParticleFilter::formMeanEstimate() {
  if (config_.fast_mode) {
    updateEstimateFast();
    return;
  }
  if (particles_.empty()) {
    return;
  }
  double sw = 0.0;
  double sx = 0.0;
  double sy = 0.0;
  double ssin = 0.0;
  double scos = 0.0;
  for (const Particle& p : particles_) {
    const double heading = p.pose.heading;
    sw += p.weight;
    sx += p.weight * p.pose.x;
    sy += p.weight * p.pose.y;
    ssin += p.weight * std::sin(heading);
    scos += p.weight * std::cos(heading);
  }
  // With no positive total weight, the previous estimate is kept.
  if (sw > 0.0) {
    estimate_.x = static_cast<float>(sx / sw);
    estimate_.y = static_cast<float>(sy / sw);
    estimate_.heading = foundation::wrapAngle(static_cast<float>(std::atan2(ssin, scos)));
  }
}

}  // namespace libtrq::localization
