#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "libtrq/foundation/pose.hpp"

namespace libtrq::localization {

/// The particle count that bounds the Kullback-Leibler distance between the sampled and the
/// true posterior by epsilon with probability 1 - delta, for a posterior over `occupied_bins`
/// histogram bins (Fox 2003, Wilson-Hilferty approximation of the chi-square quantile; z is
/// the upper 1 - delta standard-normal quantile). 1 for a single bin.
double kldSampleBound(std::size_t occupied_bins, double epsilon, double z);

/// Counts the histogram bins (x, y, heading) that poses fall into.
class KldHistogram {
 public:
  KldHistogram(double bin_size_m, double bin_heading_rad) : size_m_(bin_size_m), heading_rad_(bin_heading_rad) {}

  /// Adds the pose's bin; true when it was empty before.
  bool add(const foundation::Pose& pose);
  std::size_t occupied() const { return bins_.size(); }
  void clear() { bins_.clear(); }

 private:
  double size_m_;
  double heading_rad_;
  std::unordered_set<std::uint64_t> bins_;
};

}  // namespace libtrq::localization
