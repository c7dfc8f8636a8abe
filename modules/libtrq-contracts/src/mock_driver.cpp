#include "libtrq/hal/mock_driver.hpp"

#include <atomic>
#include <stdexcept>
#include <string>

namespace libtrq::hal::mock {

namespace {

std::atomic<const MockPlatformPort*> g_platform{nullptr};
std::atomic<const PlatformSelectionPort*> g_selection{nullptr};

const MockPlatformPort* platform() { return g_platform.load(std::memory_order_acquire); }
const PlatformSelectionPort* selection() { return g_selection.load(std::memory_order_acquire); }

// The odometry of a captured platform: through the selection when there is one, else through the
// port at call time, else the detached zero.
odometry_bridge::OdometrySnapshot readOdometryOf(const std::shared_ptr<void>& captured) {
  if (const PlatformSelectionPort* s = selection()) {
    return s->read_odometry(captured.get());
  }
  const MockPlatformPort* p = platform();
  return p != nullptr ? p->read_odometry() : odometry_bridge::OdometrySnapshot{};
}

}  // namespace

void attachPlatform(const MockPlatformPort* port) { g_platform.store(port, std::memory_order_release); }

void attachPlatformSelection(const PlatformSelectionPort* selection) {
  g_selection.store(selection, std::memory_order_release);
}

std::shared_ptr<void> captureCurrentPlatform() {
  const PlatformSelectionPort* s = selection();
  return s != nullptr ? s->capture_current() : nullptr;
}

Motor::Motor(std::uint8_t port) : port_(port) {
  if (port >= kMotorPorts) {
    throw std::invalid_argument("Motor: port must be 0 to 3, got " + std::to_string(port));
  }
}

void Motor::setSpeed(std::int32_t percent) {
  if (const MockPlatformPort* p = platform()) {
    const MotorWrite write = motorWriteForPercent(percent);
    p->set_motor(port_, write.direction, write.duty);
  }
}

std::uint16_t getAnalog(std::uint8_t port) {
  if (const MockPlatformPort* p = platform()) {
    return p->get_analog(port);
  }
  return port < kAnalogPorts ? kStockAnalogValue : 0;
}

float gyroZ() {
  const MockPlatformPort* p = platform();
  return p != nullptr ? p->gyro_z() : 0.0F;
}

bool MockImu::waitForReady(std::int32_t /*timeout_ms*/) { return true; }

float MockImu::getHeading() { return readOdometryOf(platform_).heading_rad; }

odometry_bridge::OdometrySnapshot MockOdometryBridge::readOdometry() { return readOdometryOf(platform_); }

void MockOdometryBridge::finishReset() {}

bool MockOdometryBridge::waitForResetConfirmation(std::int32_t /*timeout_ms*/) { return true; }

void MockOdometryBridge::sendKinematicsMatrix(const kinematics::KinematicsRow& vx,
                                              const kinematics::KinematicsRow& vy,
                                              const kinematics::KinematicsRow& wz) {
  const std::lock_guard<std::mutex> lock(matrix_mutex_);
  matrix_ = kinematics::KinematicsMatrix{vx, vy, wz};
}

void MockOdometryBridge::requestOdometryReset() {
  if (const PlatformSelectionPort* s = selection()) {
    s->reset_origin(platform_.get());
  } else if (const MockPlatformPort* p = platform()) {
    p->reset_origin();
  }
}

kinematics::KinematicsMatrix MockOdometryBridge::kinematicsMatrix() const {
  const std::lock_guard<std::mutex> lock(matrix_mutex_);
  return matrix_;
}

}  // namespace libtrq::hal::mock
