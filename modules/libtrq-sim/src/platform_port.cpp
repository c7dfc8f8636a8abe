#include "libtrq/sim/platform_port.hpp"

#include "libtrq/sim/mock_platform.hpp"

namespace libtrq::sim {

namespace {

using hal::odometry_bridge::OdometrySnapshot;

void setMotor(std::uint8_t port, std::uint8_t direction, std::int32_t duty) {
  MockPlatform::instance().setMotor(port, direction, duty);
}

std::uint16_t getAnalog(std::uint8_t port) { return MockPlatform::instance().getAnalog(port); }

OdometrySnapshot readOdometry() { return MockPlatform::instance().readOdometry(); }

void resetOrigin() { MockPlatform::instance().resetOrigin(); }

float gyroZ() { return MockPlatform::instance().gyroZ(); }

}  // namespace

const hal::mock::MockPlatformPort& mockPlatformPort() {
  static const hal::mock::MockPlatformPort port{hal::mock::kMockPlatformPortVersion, setMotor, getAnalog,
                                                readOdometry, resetOrigin, gyroZ};
  return port;
}

}  // namespace libtrq::sim
