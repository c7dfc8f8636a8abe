#pragma once

#include <array>
#include <cstdint>

#include "libtrq/sim/records.hpp"

namespace libtrq::sim {

inline constexpr std::uint8_t kMotorPorts = 4;

/// Wheel and motor state of one simulated robot.
struct DriveState {
  std::array<float, kMotorPorts> motor_targets{};  ///< commanded wheel speed per motor port, rad/s
  std::array<float, 4> wheel_omegas{};             ///< per wheel slot, rad/s
  std::array<float, 4> wheel_angles{};             ///< per wheel slot, accumulated rad
  float yaw_rate_rad_s = 0.0F;                     ///< body yaw rate of the last tick
};

/// Body velocity: vx, vy in m/s along the forward and strafe axes, wz in rad/s.
struct BodyTwist {
  float vx = 0.0F;
  float vy = 0.0F;
  float wz = 0.0F;
};

/// Stores the target of a motor port from a percentage clamped to ±100; ports above 3 are ignored.
void setMotorTarget(DriveState& drive, const SimMotorMap& motors, std::uint8_t port, std::int32_t signed_percent);

/// Advances every wheel of the drivetrain by dt > 0 seconds through the first-order motor
/// model with viscous drag and Coulomb friction.
void stepWheels(DriveState& drive, const SimMotorMap& motors, float dt);

/// Body twist of the current wheel speeds.
BodyTwist bodyTwist(const DriveState& drive, const SimMotorMap& motors, const RobotConfig& robot);

}  // namespace libtrq::sim
