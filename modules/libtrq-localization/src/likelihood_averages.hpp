#pragma once

#include <cmath>
#include <limits>

namespace libtrq::localization {

/// Short- and long-term averages of the observation likelihood for augmented recovery
/// (Thrun, Burgard and Fox, Probabilistic Robotics, Augmented MCL): w_slow and w_fast follow
/// the mean particle likelihood with rates alpha_slow < alpha_fast, and a share
/// max(0, 1 - w_fast / w_slow) of the cloud is redrawn. Kept as logarithms, since likelihoods
/// of a lost cloud underflow a double.
///
/// Each average starts as the plain mean of the observations so far, until there are
/// 1 / alpha of them: started at 0 as in the book, the slow one would sit far below the level
/// the cloud keeps for its first 1 / alpha_slow observations, and nothing would be redrawn
/// however lost the cloud got in that time.
///
/// With Averaging::kLogLikelihood the averages are of the log-likelihoods (geometric means of
/// the likelihood): a lost cloud that still fits some readings by chance (a wall out of range
/// fits anywhere open) keeps a fair arithmetic mean, carried by those lucky observations, but
/// not a fair geometric one.
class LikelihoodAverages {
 public:
  enum class Averaging { kLikelihood, kLogLikelihood };

  LikelihoodAverages(double alpha_slow, double alpha_fast, Averaging averaging = Averaging::kLikelihood)
      : alpha_slow_(alpha_slow), alpha_fast_(alpha_fast), averaging_(averaging) {}

  /// Takes ln of the mean likelihood of one observation; returns the share to redraw.
  double update(double log_mean_likelihood) {
    if (std::isnan(log_mean_likelihood) || log_mean_likelihood == -kLogZero) {
      return redrawShare();  // no likelihood to learn from
    }
    learn(log_mean_likelihood);
    return redrawShare();
  }

  /// Takes ln of the mean likelihood of one observation (NaN and +infinity are skipped).
  void learn(double log_mean_likelihood) {
    if (std::isnan(log_mean_likelihood) || log_mean_likelihood == -kLogZero) {
      return;
    }
    if (averaging_ == Averaging::kLogLikelihood && log_mean_likelihood == kLogZero) {
      return;  // no geometric mean survives a zero
    }
    ++count_;
    const double slow = std::fmax(alpha_slow_, 1.0 / count_);
    const double fast = std::fmax(alpha_fast_, 1.0 / count_);
    if (averaging_ == Averaging::kLogLikelihood) {
      log_slow_ = count_ == 1 ? log_mean_likelihood : (1.0 - slow) * log_slow_ + slow * log_mean_likelihood;
      log_fast_ = count_ == 1 ? log_mean_likelihood : (1.0 - fast) * log_fast_ + fast * log_mean_likelihood;
    } else {
      log_slow_ = follow(log_slow_, log_mean_likelihood, slow);
      log_fast_ = follow(log_fast_, log_mean_likelihood, fast);
    }
  }

  double redrawShare() const { return redrawShare(1.0); }

  /// The share to redraw when the short-term average may fall to `tolerated` (0 < tolerated
  /// <= 1) times the long-term one before anything is: max(0, 1 - w_fast / (tolerated w_slow)).
  double redrawShare(double tolerated) const {
    if (std::isinf(log_slow_)) {
      return 0.0;  // nothing observed yet
    }
    return std::fmax(0.0, 1.0 - std::exp(log_fast_ - log_slow_ - std::log(tolerated)));
  }

  void reset() {
    log_slow_ = kLogZero;
    log_fast_ = kLogZero;
    count_ = 0;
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
  Averaging averaging_;
  double count_ = 0;  // observations learnt since the last reset
};

}  // namespace libtrq::localization
