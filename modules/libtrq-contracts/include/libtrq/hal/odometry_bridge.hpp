#pragma once

#include <cstdint>

#include "libtrq/kinematics/kinematics.hpp"

namespace libtrq::hal::odometry_bridge {

/// The coprocessor's odometry state. Only the first three fields are part of the
/// contract; the rest is informational.
struct OdometrySnapshot {
  float x_m = 0.0F;
  float y_m = 0.0F;
  float heading_rad = 0.0F;
  float yaw_rate_rad_s = 0.0F;  ///< body yaw rate of the latest update
};

/// Link to the STM32 odometry. The virtual slot order is part of the contract between
/// separately built modules: do not reorder. readOdometry must be safe to call
/// concurrently from any thread.
class OdometryBridge {
 public:
  virtual ~OdometryBridge() = default;
  virtual OdometrySnapshot readOdometry() = 0;
  virtual void finishReset() = 0;
  virtual bool waitForResetConfirmation(std::int32_t timeout_ms) = 0;
  virtual void sendKinematicsMatrix(const kinematics::KinematicsRow& vx,
                                    const kinematics::KinematicsRow& vy,
                                    const kinematics::KinematicsRow& wz) = 0;
  virtual void requestOdometryReset() = 0;
};

}  // namespace libtrq::hal::odometry_bridge
