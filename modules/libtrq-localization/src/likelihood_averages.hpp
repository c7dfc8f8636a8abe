#pragma once

#include <cmath>
#include <limits>

namespace libtrq::localization {

/// Short- and long-term averages of the observation likelihood for augmented recovery
/// (Thrun, Burgard and Fox, Probabilistic Robotics, Augmented MCL): w_slow and w_fast follow
/// the mean particle likelihood with rates alpha_slow < alpha_fast, and a share
/// max(0, 1 - w_fast / w_slow) of the cloud is redrawn. Kept as logarithms, since likelihoods
/// of a lost cloud underflow a double. Both start at 0, as in the book: the slow average then
/// trails the fast one for its first 1 / alpha_slow observations, so that a cloud seeded at a
/// known pose (a likelihood it will not keep once it spreads to its working width) does not
/// count as lost.
class LikelihoodAverages {
 public:
  LikelihoodAverages(double alpha_slow, double alpha_fast) : alpha_slow_(alpha_slow), alpha_fast_(alpha_fast) {}

  /// Takes ln of the mean likelihood of one observation; returns the share to redraw.
  double update(double log_mean_likelihood) {
    if (std::isnan(log_mean_likelihood) || log_mean_likelihood == -kLogZero) {
      return redrawShare();  // no likelihood to learn from
    }
    log_slow_ = follow(log_slow_, log_mean_likelihood, alpha_slow_);
    log_fast_ = follow(log_fast_, log_mean_likelihood, alpha_fast_);
    return redrawShare();
  }

  double redrawShare() const {
    if (std::isinf(log_slow_)) {
      return 0.0;  // nothing observed yet
    }
    return std::fmax(0.0, 1.0 - std::exp(log_fast_ - log_slow_));
  }

  void reset() {
    log_slow_ = kLogZero;
    log_fast_ = kLogZero;
  }

 private:
  /// ln((1 - alpha) e^old + alpha e^sample), without leaving the logarithms.
  static double follow(double log_old, double log_sample, double alpha) {
    const double a = std::log1p(-alpha) + log_old;
    const double b = std::log(alpha) + log_sample;
    const double high = std::fmax(a, b);
    if (high == kLogZero) {
      return high;
    }
    return high + std::log(std::exp(a - high) + std::exp(b - high));
  }

  static constexpr double kLogZero = -std::numeric_limits<double>::infinity();

  double alpha_slow_;
  double alpha_fast_;
  double log_slow_ = kLogZero;
  double log_fast_ = kLogZero;
};

}  // namespace libtrq::localization
