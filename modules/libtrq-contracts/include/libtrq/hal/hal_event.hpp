#pragma once

#include <array>
#include <cstdint>

namespace libtrq::hal::tap {

/// What a hardware call was. Inputs are what the program read from the robot, outputs what it
/// told the robot; the numbers are stored in recordings and never change meaning.
enum class HalCall : std::uint8_t {
  ANALOG_READ = 1,         ///< port; values[0] raw reading 0..1023
  GYRO_Z = 2,              ///< values[0] body yaw rate, rad/s
  ODOMETRY_READ = 3,       ///< values[0..3] x m, y m, heading rad, yaw rate rad/s
  IMU_HEADING = 4,         ///< values[0] heading, rad
  IMU_READY = 5,           ///< values[0] 1 when ready, values[1] timeout ms asked for
  RESET_CONFIRMATION = 6,  ///< values[0] 1 when confirmed, values[1] timeout ms asked for
  /// port = calibration type; values[0] how many readings (0 or 2), values[1..2] white and black;
  /// values[4..5] the asked set name's 8-byte digest (an argument)
  CALIBRATION_READ = 7,
  /// port = calibration type; values[0] 1 when the set has readings; values[4..5] as CALIBRATION_READ
  CALIBRATION_PRESENT = 8,
  MOTOR_WRITE = 16,        ///< port; values[0] percent asked for, [1] direction, [2] duty
  KINEMATICS_ROW = 17,     ///< port = row (0 vx, 1 vy, 2 wz); values[0..3] the row
  RESET_REQUEST = 18,      ///< no values
  FINISH_RESET = 19,       ///< no values
  OBSERVATION = 20,        ///< values[0..3] x m, y m, heading rad, z m of the observed pose
  OBSERVATION_SIGMA = 21,  ///< the values' 24 bytes are three doubles: the observation's sigma x m, y m, heading rad
  /// port = its place in the observation (modulo 256); values[0..3] kind, forward cm, strafe cm,
  /// detected (1 or 0), values[4..5] one double: sigma cm
  OBSERVATION_SURFACE = 22,
  /// port = its place in the observation (modulo 256); values[0..4] forward cm, strafe cm, mount
  /// angle rad, range cm, maximum range cm
  OBSERVATION_RANGE = 23,
};

/// True for the calls whose values come from the robot.
constexpr bool isInput(HalCall call) { return static_cast<std::uint8_t>(call) < 16; }

inline constexpr std::size_t kEventValues = 6;

/// One hardware call as a fixed-size record: no pointers, so it can be copied into a ring
/// buffer and written to a file as bytes (little-endian, 40 bytes).
struct HalEvent {
  std::int64_t time_ns = 0;    ///< monotonic time since the recording started, nanoseconds
  std::uint32_t sequence = 0;  ///< order among all calls taped; a gap is a dropped call
  HalCall call = HalCall::ANALOG_READ;
  std::uint8_t port = 0;
  std::uint16_t reserved = 0;
  std::array<float, kEventValues> values{};
};
static_assert(sizeof(HalEvent) == 40, "HalEvent is a file format: 40 bytes");

}  // namespace libtrq::hal::tap
