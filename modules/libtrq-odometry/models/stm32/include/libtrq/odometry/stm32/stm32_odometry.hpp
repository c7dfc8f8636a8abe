#pragma once

#include <memory>

#include "libtrq/hal/imu.hpp"
#include "libtrq/hal/odometry_bridge.hpp"
#include "libtrq/kinematics/kinematics.hpp"
#include "libtrq/odometry/odometry.hpp"
#include "libtrq/odometry/stm32/turn_axis.hpp"

namespace libtrq::odometry::stm32 {

/// Odometry whose dead reckoning runs on the STM32 coprocessor: the host sends the
/// kinematics matrix, then reads snapshots. Only the path length and the origin heading are
/// kept here. No thread, no lock; callers serialise update, reset and get_distance_from_origin.
class Stm32Odometry : public IOdometry {
 public:
  /// Sets the IMU turn axis, waits for the IMU (a timeout is only logged) and sends the
  /// kinematics matrix. Throws std::invalid_argument for an empty pointer or a bad turn axis,
  /// before any call on the three objects.
  Stm32Odometry(std::shared_ptr<hal::imu::IMU> imu, std::shared_ptr<kinematics::IKinematics> kinematics,
                std::shared_ptr<hal::odometry_bridge::OdometryBridge> bridge, Stm32OdometryConfig config);

  /// Adds the straight segment from the previous update's position; dt is unused because
  /// the STM32 integrates on its own clock. A snapshot whose position is not finite counts as
  /// a failed read: logged at WARN, the last good position is kept.
  void update(double dt) override;
  /// The snapshot's pose, heading as reported (not wrapped), z = 0.
  foundation::Pose get_pose() override;
  /// Snapshot position in the origin frame, metres.
  DistanceFromOrigin get_distance_from_origin() override;
  /// Snapshot heading wrapped into [-pi, pi).
  double get_heading() override;
  /// Signed shortest turn from get_heading() to the target, in [-pi, pi).
  double get_heading_error(double target_heading_rad) override;
  /// The IMU's own heading, unwrapped and unaffected by odometry resets.
  double get_absolute_heading() override;
  double get_path_length() override;
  /// Re-applies the turn axis, restarts the STM32 odometry and resends the kinematics
  /// matrix; IMU and confirmation time-outs are logged, never thrown. The path length is
  /// kept; the next update starts a new polyline at the restarted origin.
  void reset() override;

  /// The private copy of the configuration taken at construction.
  const Stm32OdometryConfig& config() const { return config_; }

 private:
  void sendKinematicsMatrix();

  Stm32OdometryConfig config_;
  std::shared_ptr<hal::imu::IMU> imu_;
  std::shared_ptr<kinematics::IKinematics> kinematics_;
  std::shared_ptr<hal::odometry_bridge::OdometryBridge> bridge_;
  double origin_heading_ = 0.0;  ///< rad; frame of get_distance_from_origin, 0 after every reset
  double path_length_ = 0.0;     ///< m
  float last_x_ = 0.0F;          ///< m, position seen by the previous update
  float last_y_ = 0.0F;
  bool has_last_position_ = false;
};

}  // namespace libtrq::odometry::stm32
