#pragma once

#include <cstdint>

#include "libtrq/sim/imperfections.hpp"
#include "libtrq/sim/records.hpp"
#include "random_stream.hpp"

namespace libtrq::sim {

/// The coprocessor's odometry and IMU of a real robot: wheels whose distance scale is off, noise
/// on every tick's travel, slipped motion the encoders count, and a gyro with bias, random walk
/// and noise. The snapshot's heading is the IMU's, and the position is integrated along it.
/// Kept as the error against the true pose, so that with every effect off the measured pose is
/// the true pose bit for bit.
class OdometryImperfection {
 public:
  OdometryImperfection(const Imperfections& params, std::uint64_t seed, std::uint32_t robot);

  /// Measured and true pose agree again (a teleport).
  void restart();
  /// One tick of dt seconds in which the robot went from `before` to `after` (true poses) while
  /// its wheels lost the fraction `slip` of their motion.
  void update(std::uint64_t tick, const Pose2D& before, const Pose2D& after, float slip, float dt_seconds,
              const RobotConfig& robot);

  /// The pose the odometry reports (cm, cm, rad) while the robot truly stands at `truth`.
  Pose2D measuredPose(const Pose2D& truth) const;
  /// The gyro's yaw rate (rad/s) while the body truly turns at `true_rate_rad_s`.
  float measuredYawRate(float true_rate_rad_s) const { return true_rate_rad_s + gyro_bias_rad_s_; }
  /// Drift of the integrated heading (rad) so far: bias and random walk, without the sample noise.
  float headingDrift() const { return static_cast<float>(heading_drift_rad_); }

 private:
  float distance_scale_;   ///< mean of the two wheels' scales, minus 1
  float turn_scale_;       ///< half the difference of the wheels' scales
  float noise_;
  float gyro_bias_rad_s_;
  float random_walk_;
  float heading_noise_;
  bool tracks_motion_;     ///< any effect that makes the position differ from the truth
  RandomStream noise_stream_;
  RandomStream walk_stream_;
  RandomStream heading_noise_stream_;
  double error_x_cm_ = 0.0;
  double error_y_cm_ = 0.0;
  double heading_drift_rad_ = 0.0;
  float heading_sample_noise_rad_ = 0.0F;
};

}  // namespace libtrq::sim
