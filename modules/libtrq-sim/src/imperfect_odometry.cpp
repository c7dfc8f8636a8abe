/*
 * Keeps the error of a robot's reported pose against its true pose, in double: a position error in
 * cm and a heading drift in rad. update is called once per tick with the true poses before and
 * after the tick. It advances the gyro's bias and random walk and redraws the heading sample
 * noise. It then adds the gap between where the encoders' count, integrated along the drifted
 * heading, puts the robot and where it truly went. measuredPose adds the stored error to a true
 * pose, and restart clears it.
 */
#include "imperfect_odometry.hpp"

#include <cmath>

#include "geometry.hpp"

namespace libtrq::sim {

OdometryImperfection::OdometryImperfection(const Imperfections& params, std::uint64_t seed, std::uint32_t robot)
    : noise_(params.odometry_noise),
      gyro_bias_rad_s_(params.imu_bias_std_rad_s *
                       static_cast<float>(RandomStream(seed, robot, ImperfectionStream::IMU_BIAS).normal(0))),
      random_walk_(params.imu_random_walk_rad_sqrt_s),
      heading_noise_(params.imu_noise_rad),
      tracks_motion_(params.odometry_scale_std > 0.0F || params.odometry_noise > 0.0F || params.slip_std > 0.0F ||
                     params.slip_per_accel_s2_m > 0.0F),
      noise_stream_(seed, robot, ImperfectionStream::ODOMETRY_NOISE),
      walk_stream_(seed, robot, ImperfectionStream::IMU_WALK),
      heading_noise_stream_(seed, robot, ImperfectionStream::IMU_NOISE) {
  const RandomStream scale_stream(seed, robot, ImperfectionStream::ODOMETRY_SCALE);
  // Each wheel gets its own scale error. Left -0.02 and right 0.04 give a distance scale of 0.01
  // and a turn scale of 0.03; through the turn term, the turn scale makes a heading change add to
  // the counted forward travel.
  const float left = params.odometry_scale_std * static_cast<float>(scale_stream.normal(0));
  const float right = params.odometry_scale_std * static_cast<float>(scale_stream.normal(1));
  distance_scale_ = 0.5F * (left + right);
  turn_scale_ = 0.5F * (right - left);
}

void OdometryImperfection::restart() {
  error_x_cm_ = 0.0;
  error_y_cm_ = 0.0;
  heading_drift_rad_ = 0.0;
  heading_sample_noise_rad_ = 0.0F;
}

void OdometryImperfection::update(std::uint64_t tick, const Pose2D& before, const Pose2D& after, float slip,
                                  float dt_seconds, const RobotConfig& robot) {
  // The drift from before this tick's increment is kept, so this tick's step is integrated along
  // the heading the IMU showed at the tick's start.
  const double old_drift = heading_drift_rad_;
  heading_drift_rad_ += static_cast<double>(gyro_bias_rad_s_) * dt_seconds;
  if (random_walk_ > 0.0F) {
    // Random-walk steps scale with the square root of dt, so the drift's variance grows linearly
    // with time whatever the tick length.
    heading_drift_rad_ += random_walk_ * std::sqrt(static_cast<double>(dt_seconds)) * walk_stream_.normal(tick);
  }
  if (heading_noise_ > 0.0F) {
    // Sample noise is redrawn every tick rather than accumulated, so it only shifts the reported
    // heading.
    heading_sample_noise_rad_ = heading_noise_ * static_cast<float>(heading_noise_stream_.normal(tick));
  }
  // With no positional effect and no drift, the position error stays exactly zero.
  if (!tracks_motion_ && gyro_bias_rad_s_ == 0.0F && random_walk_ == 0.0F) {
    return;
  }
  // The true step in the body frame at the start of the tick, then what the encoders counted:
  // the slipped part too, each wheel with its scale.
  // Single-precision trigonometry, as the simulator's own motion uses: a quarter of the cost.
  const double c = std::cos(before.theta);
  const double s = std::sin(before.theta);
  const double dx = static_cast<double>(after.x) - before.x;
  const double dy = static_cast<double>(after.y) - before.y;
  // Normalising makes a step across ±π count as a small turn rather than nearly 2π.
  const double turn = normalizeAngle(after.theta - before.theta);
  const double forward = c * dx + s * dy;
  const double strafe = c * dy - s * dx;
  // The encoders also count the slipped motion: with slip 0.2 the wheels turned 1.25 times the
  // distance the body moved.
  const double wheels = 1.0 / (1.0 - slip);
  // A track width of 0.3 m gives a half track of 15 cm.
  const double half_track_cm = 50.0 * robot.track_width_m;
  const double travel = std::sqrt(forward * forward + strafe * strafe) * wheels;
  // Noise scales with the wheel travel, so standing still adds none. Forward and strafe use
  // separate counters so their draws are independent.
  const double counted_forward = forward * wheels * (1.0 + distance_scale_) + turn * half_track_cm * turn_scale_ +
                                 noise_ * travel * noise_stream_.normal(tickCounter(tick, 0));
  const double counted_strafe =
      strafe * wheels * (1.0 + distance_scale_) + noise_ * travel * noise_stream_.normal(tickCounter(tick, 1));
  // Integrated along the IMU's heading at the start of the tick, against the truth along the true one.
  const float measured_heading = before.theta + static_cast<float>(old_drift);
  const double mc = std::cos(measured_heading);
  const double ms = std::sin(measured_heading);
  // The error grows by the counted step, rotated by the measured heading, minus the true
  // displacement.
  error_x_cm_ += (mc * counted_forward - ms * counted_strafe) - dx;
  error_y_cm_ += (ms * counted_forward + mc * counted_strafe) - dy;
}

Pose2D OdometryImperfection::measuredPose(const Pose2D& truth) const {
  return Pose2D(static_cast<float>(truth.x + error_x_cm_), static_cast<float>(truth.y + error_y_cm_),
                truth.theta + static_cast<float>(heading_drift_rad_) + heading_sample_noise_rad_);
}

}  // namespace libtrq::sim
