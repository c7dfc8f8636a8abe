#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "libtrq/hal/imu.hpp"
#include "libtrq/hal/mock_platform_port.hpp"
#include "libtrq/hal/odometry_bridge.hpp"

/// The mock driver bundle: hardware objects served by the mock platform once one is attached,
/// and by a platform with no simulator (odometry zero, stock analog 512) before that. Motor,
/// getAnalog and gyroZ reach the platform current when they are called; MockImu and
/// MockOdometryBridge the platform current when they were constructed, so that a native thread
/// reading them later (a localization worker) keeps the platform it was set up with.
namespace libtrq::hal::mock {

/// Routes the driver to a platform; nullptr restores the detached behaviour.
void attachPlatform(const MockPlatformPort* port);
/// Lets MockImu and MockOdometryBridge capture their platform; nullptr: they read through the
/// MockPlatformPort at call time, as before any selection was attached.
void attachPlatformSelection(const PlatformSelectionPort* selection);

/// The platform current now, as the selection names it (null: the process-wide one or none).
std::shared_ptr<void> captureCurrentPlatform();
/// The platform current now, as captureCurrentPlatform() names it but not owned; takes no lock
/// and allocates nothing (null: the process-wide one or none).
const void* currentPlatformHandle();

class Motor {
 public:
  /// Throws std::invalid_argument for a port above 3.
  explicit Motor(std::uint8_t port);
  /// Signed percentage, clamped to [-100, 100].
  void setSpeed(std::int32_t percent);
  std::uint8_t port() const { return port_; }

 private:
  std::uint8_t port_;
};

/// Raw 10-bit reading of an analog port; ports 6 and above read 0.
std::uint16_t getAnalog(std::uint8_t port);

/// Body yaw rate, rad/s.
float gyroZ();

class MockImu final : public imu::IMU {
 public:
  bool waitForReady(std::int32_t timeout_ms) override;
  /// Heading of the platform's odometry frame, radians.
  float getHeading() override;

 private:
  std::shared_ptr<void> platform_ = captureCurrentPlatform();
};

class MockOdometryBridge final : public odometry_bridge::OdometryBridge {
 public:
  odometry_bridge::OdometrySnapshot readOdometry() override;
  void finishReset() override;
  bool waitForResetConfirmation(std::int32_t timeout_ms) override;
  void sendKinematicsMatrix(const kinematics::KinematicsRow& vx, const kinematics::KinematicsRow& vy,
                            const kinematics::KinematicsRow& wz) override;
  void requestOdometryReset() override;

  /// The matrix last sent, as the coprocessor would hold it.
  kinematics::KinematicsMatrix kinematicsMatrix() const;

 private:
  std::shared_ptr<void> platform_ = captureCurrentPlatform();
  mutable std::mutex matrix_mutex_;
  kinematics::KinematicsMatrix matrix_{};
};

}  // namespace libtrq::hal::mock
