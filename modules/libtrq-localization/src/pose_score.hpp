#pragma once

#include <algorithm>
#include <cmath>

#include "libtrq/foundation/angle.hpp"
#include "libtrq/localization/particle.hpp"
#include "libtrq/localization/records.hpp"

namespace libtrq::localization {

/// One axis of the Gaussian pose score, with ln(sigma) computed once per observation; an axis
/// with a non-finite sigma is unmeasured and scores 0.
class AxisScore {
 public:
  explicit AxisScore(double sigma)
      : measured_(std::isfinite(sigma)), s_(std::max(sigma, 1e-6)), log_s_(measured_ ? std::log(s_) : 0.0) {}

  double operator()(double error) const {
    if (!measured_) {
      return 0.0;
    }
    const double z = error / s_;
    return -0.5 * (z * z) - log_s_;
  }

  /// The score of no error.
  double peak() const { return measured_ ? -log_s_ : 0.0; }

 private:
  bool measured_;
  double s_;
  double log_s_;
};

/// Log-likelihood of a particle's pose under the observation's pose fix (up to a constant).
struct PoseScore {
  explicit PoseScore(const Observation& o) : x(o.sigma[0]), y(o.sigma[1]), heading(o.sigma[2]) {}

  double operator()(const Particle& particle, const Observation& o) const {
    const float ex = particle.pose.x - o.pose.x;
    const float ey = particle.pose.y - o.pose.y;
    const double eh = foundation::wrapAngleExact(particle.pose.heading - o.pose.heading);
    return y(ey) + x(ex) + heading(eh);
  }

  double peak() const { return x.peak() + y.peak() + heading.peak(); }

  AxisScore x;
  AxisScore y;
  AxisScore heading;
};

}  // namespace libtrq::localization
