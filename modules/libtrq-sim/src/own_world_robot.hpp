/*
 * Wraps one SimWorld as a SimulatedRobot so MockPlatform drives it like any other robot. Each
 * override forwards to the matching SimWorld call. The world is held by value, so it lives and
 * dies with the robot.
 */
#pragma once

#include "libtrq/map/world_map.hpp"
#include "libtrq/sim/sim_world.hpp"
#include "libtrq/sim/simulated_robot.hpp"

namespace libtrq::sim {

/// A robot alone in its own SimWorld: what MockPlatform::attachSim sets up.
class OwnWorldRobot final : public SimulatedRobot {
 public:
  OwnWorldRobot(const RobotConfig& robot, const SimMotorMap& motors, const map::WorldMap& map,
                const Pose2D& start_pose);

  void tick(float dt_seconds) override { world_.tick(dt_seconds); }
  // True, so the platform may replace, detach and auto-tick this robot, unlike an arena's robots.
  bool ticksAlone() const override { return true; }
  Pose2D pose() const override { return world_.pose(); }
  float yawRate() const override { return world_.yaw_rate_rad_s(); }
  bool wallContact() const override { return world_.wall_contact(); }
  Pose2D odometryPose() const override { return world_.odometry_pose(); }
  float gyroYawRate() const override { return world_.gyro_yaw_rate(); }
  void setImperfections(const Imperfections& imperfections, std::uint64_t seed, std::uint32_t robot_index) override {
    world_.set_imperfections(imperfections, seed, robot_index);
  }
  void setMotorCommand(std::uint8_t port, std::int32_t signed_percent) override {
    world_.set_motor_command(port, signed_percent);
  }
  std::optional<std::uint16_t> readAnalog(std::uint8_t port) override { return world_.read_analog(port); }
  void attachSensor(const SensorSlot& slot) override { world_.attach_sensor(slot); }

 private:
  SimWorld world_;
};

}  // namespace libtrq::sim
