#include "motor_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace libtrq::sim {

namespace {

constexpr float kSpeedEpsilon = 1e-4F;

struct WheelSlot {
  std::uint8_t port;
  bool inverted;
};

using WheelSlots = std::array<WheelSlot, 4>;
using WheelSpeeds = std::array<float, 4>;

/// A drivetrain: its wheel slots in kinematics order and the body twist of their speeds
/// (r the wheel radius, track the clamped track width). A new drive kind is its DrivetrainKind
/// value, its layout here and its case in driveLayout (plus the enum's binding and stub).
struct DriveLayout {
  int (*wheel_slots)(const SimMotorMap& motors, WheelSlots& slots);
  BodyTwist (*twist)(const WheelSpeeds& w, float r, float track, const RobotConfig& robot);
};

// Not kinematics::KinematicsMatrix times the wheel speeds: the simulator sums the wheels
// first and scales once, which rounds differently from a row-by-row matrix product.
constexpr DriveLayout kDifferentialLayout{
    [](const SimMotorMap& motors, WheelSlots& slots) {  // left, right
      slots[0] = {motors.left_port, motors.left_inverted};
      slots[1] = {motors.right_port, motors.right_inverted};
      return 2;
    },
    [](const WheelSpeeds& w, float r, float track, const RobotConfig&) {
      return BodyTwist{r * 0.5F * (w[0] + w[1]), 0.0F, r / track * (w[1] - w[0])};
    }};

constexpr DriveLayout kMecanumLayout{
    [](const SimMotorMap& motors, WheelSlots& slots) {  // FL, FR, BL, BR
      slots = {{{motors.fl_port, motors.fl_inverted},
                {motors.fr_port, motors.fr_inverted},
                {motors.bl_port, motors.bl_inverted},
                {motors.br_port, motors.br_inverted}}};
      return 4;
    },
    [](const WheelSpeeds& w, float r, float track, const RobotConfig& robot) {
      const float wheelbase = std::max(robot.wheelbase_m, 1e-4F);
      return BodyTwist{(w[0] + w[1] + w[2] + w[3]) * r * 0.25F, (w[0] - w[1] - w[2] + w[3]) * r * 0.25F,
                       (w[1] - w[0] - w[2] + w[3]) * r / ((wheelbase + track) * 0.5F * 4.0F)};
    }};

// No default case: -Wswitch (part of -Wall, an error in the development and CI builds) names a
// kind added without its layout. A value outside the enum (a cast from a stray number) throws.
const DriveLayout& driveLayout(DrivetrainKind kind) {
  switch (kind) {
    case DrivetrainKind::DIFFERENTIAL:
      return kDifferentialLayout;
    case DrivetrainKind::MECANUM:
      return kMecanumLayout;
  }
  return kDifferentialLayout;  // a stored value outside the enum has always driven as differential
}

// A wheel mapped to a port without a motor gets no drive.
float slotTarget(const DriveState& drive, const WheelSlot& slot) {
  const float target = slot.port < kMotorPorts ? drive.motor_targets[slot.port] : 0.0F;
  return slot.inverted ? -target : target;
}

float directionSign(float omega, float target) {
  if (std::fabs(omega) > kSpeedEpsilon) {
    return omega > 0.0F ? 1.0F : -1.0F;
  }
  if (std::fabs(target) > kSpeedEpsilon) {
    return target > 0.0F ? 1.0F : -1.0F;
  }
  return 0.0F;
}

float nextOmega(float omega, float target, float gain, float dt, const SimMotorMap& motors) {
  const float drive = gain * (target - omega);
  const float friction = directionSign(omega, target) * motors.coulomb_friction_rad_s2;
  if (std::fabs(omega) <= kSpeedEpsilon && std::fabs(friction) + 1e-6F >= std::fabs(drive)) {
    return 0.0F;  // static friction holds the wheel
  }
  const float next = omega + (drive - omega * motors.viscous_drag_coeff - friction) * dt;
  // A wheel told to stop comes to rest instead of reversing.
  if (std::fabs(target) <= kSpeedEpsilon && next * omega < 0.0F) {
    return 0.0F;
  }
  return next;
}

}  // namespace

void checkDrivetrainKind(DrivetrainKind kind) {
  switch (kind) {
    case DrivetrainKind::DIFFERENTIAL:
    case DrivetrainKind::MECANUM:
      return;
  }
  throw std::invalid_argument("drivetrain kind " + std::to_string(static_cast<int>(kind)) +
                              " is not one the simulator drives (DIFFERENTIAL 0, MECANUM 1)");
}

void setMotorTarget(DriveState& drive, const SimMotorMap& motors, std::uint8_t port, std::int32_t signed_percent) {
  if (port >= kMotorPorts) {
    return;
  }
  const std::int32_t percent = hal::mock::clampMotorPercent(signed_percent);
  drive.motor_targets[port] = static_cast<float>(percent) / 100.0F * motors.max_wheel_velocity_rad_s;
}

void stepWheels(DriveState& drive, const SimMotorMap& motors, float dt) {
  const float alpha = std::exp(-dt / std::max(motors.motor_time_constant_sec, 1e-4F));
  const float gain = (1.0F - alpha) / std::max(dt, 1e-6F);
  WheelSlots slots{};
  const int wheel_count = driveLayout(motors.kind).wheel_slots(motors, slots);
  for (int i = 0; i < wheel_count; ++i) {
    const float next = nextOmega(drive.wheel_omegas[i], slotTarget(drive, slots[i]), gain, dt, motors);
    drive.wheel_omegas[i] = next;
    drive.wheel_angles[i] += next * dt;
  }
}

BodyTwist bodyTwist(const DriveState& drive, const SimMotorMap& motors, const RobotConfig& robot) {
  const float track = std::max(robot.track_width_m, 1e-4F);
  return driveLayout(motors.kind).twist(drive.wheel_omegas, robot.wheel_radius_m, track, robot);
}

}  // namespace libtrq::sim
