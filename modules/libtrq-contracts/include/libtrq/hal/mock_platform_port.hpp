#pragma once

#include <cstdint>

#include "libtrq/hal/odometry_bridge.hpp"

namespace libtrq::hal::mock {

/// Entry points of the process-wide mock platform, handed by the module hosting it to the
/// mock driver bundle as a capsule named kMockPlatformCapsuleName. Every entry may be called
/// from any thread without the interpreter lock.
struct MockPlatformPort {
  std::uint32_t version;
  void (*set_motor)(std::uint8_t port, std::uint8_t direction, std::int32_t duty);
  std::uint16_t (*get_analog)(std::uint8_t port);
  odometry_bridge::OdometrySnapshot (*read_odometry)();
  void (*reset_origin)();
  float (*gyro_z)();
};

inline constexpr std::uint32_t kMockPlatformPortVersion = 1;
inline constexpr const char* kMockPlatformCapsuleName = "kestrix.MockPlatformPort";

/// Motor directions of the device table.
enum MotorDirection : std::uint8_t { STOP = 0, REVERSE = 1, FORWARD = 2 };

}  // namespace libtrq::hal::mock
