/*
 * Gives the hal mock layer two static tables of plain function pointers into the simulator. The
 * first forwards motor, analog, odometry and gyro calls to whichever platform currentPlatform()
 * returns at each call. The second captures the current platform as an opaque handle and later
 * reads or resets its odometry through it. The process-wide instance always travels as a null
 * handle.
 */
#include "libtrq/sim/platform_port.hpp"

#include "libtrq/sim/current_platform.hpp"
#include "libtrq/sim/mock_platform.hpp"

namespace libtrq::sim {

namespace {

using hal::odometry_bridge::OdometrySnapshot;

void setMotor(std::uint8_t port, std::uint8_t direction, std::int32_t duty) {
  currentPlatform().setMotor(port, direction, duty);
}

std::uint16_t getAnalog(std::uint8_t port) { return currentPlatform().getAnalog(port); }

OdometrySnapshot readOdometry() { return currentPlatform().readOdometry(); }

void resetOrigin() { currentPlatform().resetOrigin(); }

float gyroZ() { return currentPlatform().gyroZ(); }

// A captured platform: null for the process-wide one, which lives as long as the process.
MockPlatform& captured(void* platform) {
  // Null always maps back to the process-wide instance.
  return platform != nullptr ? *static_cast<MockPlatform*>(platform) : MockPlatform::instance();
}

std::shared_ptr<void> captureCurrent() {
  std::shared_ptr<MockPlatform> current = sharedCurrentPlatform();
  // The returned shared_ptr keeps any other platform alive for as long as the handle is held.
  if (current.get() == &MockPlatform::instance()) {
    return nullptr;
  }
  return current;
}

OdometrySnapshot readOdometryOf(void* platform) { return captured(platform).readOdometry(); }

void resetOriginOf(void* platform) { captured(platform).resetOrigin(); }

const void* currentHandle() {
  const MockPlatform& current = currentPlatform();
  // Same encoding as captureCurrent: null for the process-wide instance, otherwise its address.
  return &current == &MockPlatform::instance() ? nullptr : &current;
}

}  // namespace

const hal::mock::MockPlatformPort& mockPlatformPort() {
  static const hal::mock::MockPlatformPort port{hal::mock::kMockPlatformPortVersion, setMotor, getAnalog,
                                                readOdometry, resetOrigin, gyroZ};
  return port;
}

const hal::mock::PlatformSelectionPort& platformSelectionPort() {
  static const hal::mock::PlatformSelectionPort port{hal::mock::kPlatformSelectionPortVersion, captureCurrent,
                                                     readOdometryOf, resetOriginOf, currentHandle};
  return port;
}

}  // namespace libtrq::sim
