#pragma once

#include <cstdint>
#include <optional>

#include "libtrq/sim/imperfections.hpp"
#include "libtrq/sim/records.hpp"
#include "libtrq/sim/sensor_slot.hpp"

namespace libtrq::sim {

/// The simulated robot behind a MockPlatform: its own SimWorld, or one robot of a shared table.
/// A MockPlatform calls it with its simulator mutex held, so implementations need no lock of
/// their own for the platform's sake.
class SimulatedRobot {
 public:
  virtual ~SimulatedRobot() = default;

  /// Advances this robot's time by dt seconds (finite, checked by the caller). A robot that
  /// moves only together with others throws std::logic_error naming what to tick instead.
  virtual void tick(float dt_seconds) = 0;
  /// False when tick() refuses because something else owns time (so no auto-tick either).
  virtual bool ticksAlone() const = 0;

  /// Ground-truth pose: cm, cm, rad.
  virtual Pose2D pose() const = 0;
  /// Body yaw rate, rad/s, of the last step.
  virtual float yawRate() const = 0;
  /// What the robot's odometry measures (cm, cm, rad, world frame); the true pose unless imperfect.
  virtual Pose2D odometryPose() const { return pose(); }
  /// What the robot's gyro measures, rad/s; the true yaw rate unless imperfect.
  virtual float gyroYawRate() const { return yawRate(); }
  /// Makes the robot imperfect, its draws seeded by (seed, robot_index); a robot of a shared table
  /// uses its index on that table instead of robot_index.
  virtual void setImperfections(const Imperfections& imperfections, std::uint64_t seed, std::uint32_t robot_index) = 0;
  /// True when a wall stopped, pushed back or deflected the robot during its last step.
  virtual bool wallContact() const = 0;

  /// Signed percent, already clamped to [-100, 100], for a port below kMotorPorts.
  virtual void setMotorCommand(std::uint8_t port, std::int32_t signed_percent) = 0;
  /// The sensor reading of an analog port, or nothing when no sensor sits on it.
  virtual std::optional<std::uint16_t> readAnalog(std::uint8_t port) = 0;
  virtual void attachSensor(const SensorSlot& slot) = 0;
};

}  // namespace libtrq::sim
