#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "libtrq/hal/mock_platform_port.hpp"
#include "libtrq/map/world_map.hpp"
#include "libtrq/sim/records.hpp"
#include "libtrq/sim/sim_world.hpp"

namespace libtrq::sim {

/// Motor output of the mock device table, written as the hardware layer's motor write does.
using MockMotorState = hal::mock::MotorWrite;
using hal::mock::motorWriteForPercent;

/// Odometry as the coprocessor reports it: metres and radians relative to the origin.
using MockOdometry = hal::odometry_bridge::OdometrySnapshot;

/// The process-wide stand-in for the robot hardware. Optionally hosts one SimWorld that serves
/// motor writes, analog reads and odometry reads. Every operation may be called from any thread.
/// The device mutex and the simulator mutex are never held together.
class MockPlatform {
 public:
  using Clock = std::function<double()>;
  static constexpr std::uint8_t kAnalogPorts = 6;
  static constexpr std::uint16_t kStockAnalogValue = 512;

  MockPlatform();
  static MockPlatform& instance();

  void attachSim(const RobotConfig& robot, const SimMotorMap& motors, const map::WorldMap& map,
                 const Pose2D& start_pose);
  void detachSim();
  bool hasSim();
  Pose2D simPose();
  float simYawRate();
  /// The attached world's wall_contact flag; false without a world.
  bool simWallContact();
  void tickSim(float dt_seconds);
  void setAutoTick(bool enabled);
  void setAutoTickMaxStep(float max_dt_seconds);
  /// Replaces the auto-tick time source (seconds); tests use it for deterministic runs.
  void setClock(Clock clock);

  MockOdometry readOdometry();
  void resetOrigin();
  /// Body yaw rate, auto-ticking first like getAnalog.
  float gyroZ();

  void setMotor(std::uint8_t port, std::uint8_t direction, std::int32_t duty);
  MockMotorState motorState(std::uint8_t port);
  std::uint16_t getAnalog(std::uint8_t port);

  /// Forwards to the attached world's attach_sensor; nothing without a world.
  void attachSensor(const SensorSlot& slot);
  void attachLineSensor(std::uint8_t analog_port, float forward_cm, float strafe_cm, const std::string& name);
  void attachDistanceSensor(std::uint8_t analog_port, float forward_cm, float strafe_cm, float mount_angle_rad,
                            float max_range_cm, const std::string& name);

 private:
  void autoTickLocked();
  Pose2D relativePoseLocked() const;

  std::mutex device_mutex_;
  std::array<MockMotorState, 4> motors_{};
  std::array<std::uint16_t, kAnalogPorts> analog_values_{};

  std::mutex sim_mutex_;
  std::unique_ptr<SimWorld> sim_;
  Pose2D odometry_origin_;
  bool auto_tick_enabled_ = false;
  Clock clock_;
  double last_tick_time_ = 0.0;
  float auto_tick_max_step_ = 0.05F;
};

}  // namespace libtrq::sim
