#pragma once

#include <cstdint>

namespace libtrq::hal::imu {

/// Axis whose rotation the IMU reports as turning.
enum class TurnAxisMode : std::int32_t {
  WORLD_Z = 0,
  BODY_X = 1,
  BODY_Y = 2,
  BODY_Z = 3,
};

struct TurnAxisSetting {
  TurnAxisMode mode = TurnAxisMode::WORLD_Z;
  float sign = 1.0F;  ///< +1 or -1
};

class IMU {
 public:
  virtual ~IMU() = default;
  /// Blocks at most about timeout_ms; true once the IMU is ready.
  virtual bool waitForReady(std::int32_t timeout_ms) = 0;
  /// The IMU's own heading, radians.
  virtual float getHeading() = 0;

  /// Written by the odometry that owns the IMU; selects the reported turn axis.
  TurnAxisSetting turn_axis_setting{};
};

}  // namespace libtrq::hal::imu
