#pragma once

#include <array>
#include <cstdint>

#include "libtrq/hal/mock_platform_port.hpp"

namespace libtrq::sim {

inline constexpr std::uint8_t kMotorPorts = hal::mock::kMotorPorts;

/// Wheel and motor state of one simulated robot.
struct DriveState {
  std::array<float, kMotorPorts> motor_targets{};  ///< commanded wheel speed per motor port, rad/s
  std::array<float, 4> wheel_omegas{};             ///< per wheel slot, rad/s
  std::array<float, 4> wheel_angles{};             ///< per wheel slot, accumulated rad
  float yaw_rate_rad_s = 0.0F;                     ///< body yaw rate of the last tick
};

}  // namespace libtrq::sim
