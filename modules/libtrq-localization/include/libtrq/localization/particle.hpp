#pragma once

#include "libtrq/foundation/pose.hpp"

namespace libtrq::localization {

/// One pose hypothesis. The weight is a normalised probability between operations and a
/// log-likelihood while an observation is scored.
struct Particle {
  foundation::Pose pose;
  double weight = 0.0;
};

}  // namespace libtrq::localization
