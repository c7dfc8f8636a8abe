#pragma once

#include <cstdint>

#include "libtrq/sim/drive_state.hpp"
#include "libtrq/sim/records.hpp"

namespace libtrq::sim {

/// Body velocity: vx, vy in m/s along the forward and strafe axes, wz in rad/s.
struct BodyTwist {
  float vx = 0.0F;
  float vy = 0.0F;
  float wz = 0.0F;
};

/// Throws std::invalid_argument naming `kind` when it is not a DrivetrainKind the simulator
/// drives (a number cast to the enum). An arena checks it where a robot is added; SimWorld and
/// the mock platform keep driving such a value as differential, as they always have.
void checkDrivetrainKind(DrivetrainKind kind);

/// Stores the target of a motor port from a percentage clamped to ±100; ports above 3 are ignored.
void setMotorTarget(DriveState& drive, const SimMotorMap& motors, std::uint8_t port, std::int32_t signed_percent);

/// Advances every wheel of the drivetrain by dt > 0 seconds through the first-order motor
/// model with viscous drag and Coulomb friction.
void stepWheels(DriveState& drive, const SimMotorMap& motors, float dt);

/// Body twist of the current wheel speeds.
BodyTwist bodyTwist(const DriveState& drive, const SimMotorMap& motors, const RobotConfig& robot);

}  // namespace libtrq::sim
