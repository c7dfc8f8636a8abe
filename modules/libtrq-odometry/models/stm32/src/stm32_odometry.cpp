/*
 * Implements Stm32Odometry. The constructor checks its pointers, sets the IMU turn axis, waits for
 * the IMU and sends the kinematics matrix. Every getter except get_path_length and
 * get_absolute_heading reads a fresh bridge snapshot. update adds straight segments between finite
 * snapshot positions into path_length_. reset runs a fixed handshake with the bridge: request,
 * resend the matrix, wait for confirmation, finish.
 */
#include "libtrq/odometry/stm32/stm32_odometry.hpp"

#include <cmath>
#include <stdexcept>

#include "libtrq/foundation/angle.hpp"
#include "libtrq/logging/logging.hpp"

namespace libtrq::odometry::stm32 {
namespace {

// This limit is fixed and independent of the config's imu_ready_timeout_ms; the test expects "wait
// 500".
constexpr std::int32_t kResetConfirmationTimeoutMs = 500;

template <typename Pointer>
void requireNotNull(const Pointer& pointer, const char* message) {
  if (!pointer) {
    throw std::invalid_argument(message);
  }
}

void warn(const char* message) {
  if (logging::shouldLog(logging::LogLevel::WARN, __FILE__)) {
    logging::log(logging::LogLevel::WARN, __FILE__, message);
  }
}

}  // namespace

// All four arguments are moved into members first and then checked in order imu, kinematics,
// bridge. parseTurnAxis throws before its result is assigned, so a bad axis also stops
// construction before any call on the three objects.
Stm32Odometry::Stm32Odometry(std::shared_ptr<hal::imu::IMU> imu, std::shared_ptr<kinematics::IKinematics> kinematics,
                             std::shared_ptr<hal::odometry_bridge::OdometryBridge> bridge, Stm32OdometryConfig config)
    : config_(std::move(config)), imu_(std::move(imu)), kinematics_(std::move(kinematics)), bridge_(std::move(bridge)) {
  requireNotNull(imu_, "imu cannot be null");
  requireNotNull(kinematics_, "kinematics cannot be null");
  requireNotNull(bridge_, "bridge cannot be null");
  imu_->turn_axis_setting = parseTurnAxis(config_.turn_axis);
  // An IMU that is not ready is only reported: the odometry itself works without it.
  if (!imu_->waitForReady(config_.imu_ready_timeout_ms)) {
    logging::logFormatted(logging::LogLevel::WARN, __FILE__, "Stm32Odometry::ctor - IMU not ready after {}ms timeout",
                          config_.imu_ready_timeout_ms);
  }
  // The matrix is sent even when the IMU wait timed out.
  sendKinematicsMatrix();
}

void Stm32Odometry::update(double /*dt*/) {
  const auto snapshot = bridge_->readOdometry();
  // One position that is not finite would make the path length NaN or infinite for good,
  // across resets too: count it as a failed read and keep the last good position.
  if (!std::isfinite(snapshot.x_m) || !std::isfinite(snapshot.y_m)) {
    logging::logFormatted(logging::LogLevel::WARN, __FILE__,
                          "Stm32Odometry::update - snapshot position ({}, {}) is not finite; kept the last position",
                          snapshot.x_m, snapshot.y_m);
    return;
  }
  // The first update after construction or a reset only records a position. Example: updates at
  // (0,0), (3,4) and (3,0) give path lengths 0, 5 and 9.
  if (has_last_position_) {
    const float dx = snapshot.x_m - last_x_;
    const float dy = snapshot.y_m - last_y_;
    // The difference and the square root are computed in float, then added into the double total.
    path_length_ += std::sqrt(dx * dx + dy * dy);
  }
  last_x_ = snapshot.x_m;
  last_y_ = snapshot.y_m;
  has_last_position_ = true;
}

foundation::Pose Stm32Odometry::get_pose() {
  const auto snapshot = bridge_->readOdometry();
  return {snapshot.x_m, snapshot.y_m, 0.0F, snapshot.heading_rad};
}

DistanceFromOrigin Stm32Odometry::get_distance_from_origin() {
  const auto snapshot = bridge_->readOdometry();
  // The snapshot position is rotated by -origin_heading_ into the origin frame. origin_heading_ is
  // only ever set to 0, so forward = x and lateral = y; (3,4) gives 3, 4 and a straight line of 5.
  const auto c = static_cast<float>(std::cos(origin_heading_));
  const auto s = static_cast<float>(std::sin(origin_heading_));
  const float forward = c * snapshot.x_m + s * snapshot.y_m;
  const float lateral = c * snapshot.y_m - s * snapshot.x_m;
  const float straight_line = std::sqrt(snapshot.x_m * snapshot.x_m + snapshot.y_m * snapshot.y_m);
  return {forward, lateral, straight_line};
}

double Stm32Odometry::get_heading() {
  // The heading is widened to double before wrapping, so float(pi), which lies above pi, wraps to
  // just above -pi.
  return foundation::wrapAngleExact(static_cast<double>(bridge_->readOdometry().heading_rad));
}

double Stm32Odometry::get_heading_error(double target_heading_rad) {
  // get_heading reads a new snapshot, and the double target is never narrowed. Example: heading
  // 3.0, target -3.0 gives -6.0, wrapped to 2*pi - 6 ≈ 0.283.
  return foundation::wrapAngleExact(target_heading_rad - get_heading());
}

// This does not read the bridge, so an odometry reset does not affect it.
double Stm32Odometry::get_absolute_heading() { return imu_->getHeading(); }

double Stm32Odometry::get_path_length() { return path_length_; }

void Stm32Odometry::reset() {
  if (imu_) {
    if (!imu_->waitForReady(config_.imu_ready_timeout_ms)) {
      logging::logFormatted(logging::LogLevel::WARN, __FILE__,
                            "Stm32Odometry::reset - IMU not ready after {}ms timeout", config_.imu_ready_timeout_ms);
    }
    // config_ cannot change after construction, where it was already parsed, so this parse repeats
    // a value known to be valid.
    imu_->turn_axis_setting = parseTurnAxis(config_.turn_axis);
  }
  origin_heading_ = 0.0;
  // The STM32 position restarts at the origin: a segment from the position seen before the
  // reset to the first one after it was never travelled.
  has_last_position_ = false;
  // finishReset runs whether or not the STM32 confirmed. Both outcomes are logged at WARN.
  bridge_->requestOdometryReset();
  sendKinematicsMatrix();
  const bool confirmed = bridge_->waitForResetConfirmation(kResetConfirmationTimeoutMs);
  if (!confirmed) {
    warn("Stm32Odometry::reset \u2014 timed out waiting for STM32 reset confirmation");
  }
  bridge_->finishReset();
  if (confirmed) {
    warn("Stm32Odometry::reset \u2014 STM32 odometry reset confirmed");
  }
}

// Called from both the constructor and reset. The rows are sent in the order vx, vy, wz.
void Stm32Odometry::sendKinematicsMatrix() {
  const kinematics::KinematicsMatrix matrix = kinematics_->getKinematicsMatrix();
  bridge_->sendKinematicsMatrix(matrix.vx, matrix.vy, matrix.wz);
}

}  // namespace libtrq::odometry::stm32
