#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "libtrq/hal/imu.hpp"

namespace libtrq::odometry::stm32 {

/// Settings of an Stm32Odometry; copied at construction, validated only then.
struct Stm32OdometryConfig {
  std::int32_t imu_ready_timeout_ms = 1000;  ///< wait for the IMU at construction and reset, ms
  std::string turn_axis = "world_z";         ///< "[-]world_z", "[-]body_x", "[-]body_y", "[-]body_z" or an alias
};

/// Turns a turn-axis text into the IMU setting: one leading '-' flips the sign, '-' and ' '
/// read as '_', case is ignored. Throws std::invalid_argument for any other text.
hal::imu::TurnAxisSetting parseTurnAxis(std::string_view text);

}  // namespace libtrq::odometry::stm32
