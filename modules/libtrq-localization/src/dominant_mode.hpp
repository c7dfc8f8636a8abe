#pragma once

#include <optional>
#include <vector>

#include "libtrq/foundation/pose.hpp"
#include "libtrq/localization/particle.hpp"

namespace libtrq::localization {

/// The pose of the heaviest mode of a weighted cloud, for an estimate that a few scattered
/// hypotheses do not pull off the robot (a cloud partly redrawn by recovery, or still split
/// between look-alike places). The cloud is binned into cells of kCellM x kCellM x
/// kCellHeadingRad; the heaviest cell's weighted mean is then moved, kShifts times, to the
/// weighted mean of the particles within kRadiusM and kHeadingRadiusRad of it (the heading a
/// circular mean). A single compact cloud gives its own mean. Weights need not be normalised;
/// std::nullopt for a cloud without positive weight.
class DominantMode {
 public:
  static constexpr double kCellM = 0.1;
  static constexpr double kCellHeadingRad = 0.5235987755982988;  // 30 degrees
  static constexpr double kRadiusM = 0.15;
  static constexpr double kHeadingRadiusRad = 0.5235987755982988;
  static constexpr int kShifts = 3;

  static std::optional<foundation::Pose> of(const std::vector<Particle>& particles);
};

}  // namespace libtrq::localization
