#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libtrq/map/world_map.hpp"
#include "libtrq/sim/drive_state.hpp"
#include "libtrq/sim/imperfections.hpp"
#include "libtrq/sim/records.hpp"
#include "libtrq/sim/sensor_slot.hpp"
#include "libtrq/sim/wall_cache.hpp"

namespace libtrq::sim {

struct RobotOnTable;    // what one tick or reading needs to know of the world
class ImperfectRobot;  // the state of a robot's imperfections

/// Throws std::invalid_argument, naming `operation` and the value, for a time step of NaN or
/// +infinity seconds: one such tick would make the pose NaN for good. Steps <= 0 (-infinity
/// included) pass: a tick ignores them.
void rejectNonFiniteTimeStep(float dt_seconds, const char* operation);

/// One simulated robot on one table, advanced only by explicit ticks. Not thread-safe.
class SimWorld {
 public:
  SimWorld();
  ~SimWorld();
  /// A copy carries the imperfections' state too: it steps on as the original would.
  SimWorld(const SimWorld& other);
  SimWorld& operator=(const SimWorld& other);
  SimWorld(SimWorld&& other) noexcept;
  SimWorld& operator=(SimWorld&& other) noexcept;

  /// Replaces both records and stops the wheels; pose, map, trace and sensors stay.
  void configure(const RobotConfig& robot, const SimMotorMap& motors);
  /// Worlds set to equal maps share one copy of the map and its walls, until map() is called.
  void set_map(const map::WorldMap& map);
  /// The world's own map; later set_map calls show through it. The first call gives the world
  /// a copy of its own, kept from then on (the reference stays valid for the world's life).
  map::WorldMap& map();
  const map::WorldMap& map() const;
  /// The current map with its walls as one immutable value, shared with the other worlds on an
  /// equal map; valid for as long as it is held, whatever the world does next.
  std::shared_ptr<const SharedMap> shared_map() const;
  /// Teleports the robot; the trace restarts with this pose.
  void set_pose(const Pose2D& pose);
  Pose2D pose() const { return pose_; }

  float yaw_rate_rad_s() const { return drive_.yaw_rate_rad_s; }
  float wheel_omega_left() const { return drive_.wheel_omegas[0]; }
  float wheel_omega_right() const { return drive_.wheel_omegas[1]; }

  void set_motor_command(std::uint8_t port, std::int32_t signed_percent);
  /// Advances the motors and moves the robot through the walls; dt <= 0 does nothing.
  /// Throws std::invalid_argument for NaN or +infinity, before anything changes.
  void tick(float dt_seconds);
  /// Whether a wall stopped, pushed back or deflected the robot during the last tick that moved
  /// it (dt > 0). Turning in place never consults the walls, so it never sets the flag. False
  /// before the first tick and after set_pose. Read-only: it plays no part in the motion.
  bool wall_contact() const { return wall_contact_; }

  void attach_line_sensor(std::uint8_t analog_port, float forward_cm, float strafe_cm, const std::string& name = "");
  void attach_distance_sensor(std::uint8_t analog_port, float forward_cm, float strafe_cm,
                              float mount_angle_rad = 0.0F, float max_range_cm = 100.0F,
                              const std::string& name = "");
  /// Creates or replaces the slot at slot.mount.analog_port; the attach_*_sensor operations
  /// build their slot and come here.
  void attach_sensor(const SensorSlot& slot);
  void detach_sensor(std::uint8_t analog_port);
  /// Reading of the sensor on the port; no value when none is attached.
  std::optional<std::uint16_t> read_analog(std::uint8_t analog_port);
  Vec2 sensor_world_position(const SensorMount& mount) const;
  bool is_sensor_on_black_line(const SensorMount& mount) const;

  /// Poses after each tick since the last set_pose / clear_trace, oldest first.
  const std::vector<Pose2D>& trace() const { return trace_; }
  void clear_trace() { trace_.clear(); }

  /// Makes the robot imperfect from now on, its draws seeded by (seed, robot_index): validates
  /// the record first (std::invalid_argument naming the field and value, nothing changed). An
  /// ideal record switches every effect off: the world steps as one that never had a record.
  /// Applying a record starts its time, odometry error and latency lines afresh.
  void set_imperfections(const Imperfections& imperfections, std::uint64_t seed = 0, std::uint32_t robot_index = 0);
  /// The record in effect (ideal when none was applied) and its seed and robot index.
  Imperfections imperfections() const;
  std::uint64_t imperfection_seed() const;
  std::uint32_t robot_index() const;
  /// What the coprocessor's odometry measures (cm, cm, rad; world frame, heading from the IMU):
  /// the true pose when the odometry and drive are perfect.
  Pose2D odometry_pose() const;
  /// What the gyro measures, rad/s: the true yaw rate plus its bias.
  float gyro_yaw_rate() const;
  /// The state of the robot's imperfections; none while the record is ideal.
  const ImperfectRobot* imperfect_robot() const { return imperfect_.get(); }

  const RobotConfig& robot() const { return robot_; }
  const SimMotorMap& motors() const { return motors_; }
  const DriveState& drive() const { return drive_; }
  /// Attached sensors by analog port.
  const std::map<std::uint8_t, SensorSlot>& sensors() const { return sensors_; }

 private:
  RobotConfig robot_;
  SimMotorMap motors_;
  const map::WorldMap& current_map() const;
  const SharedMap& current_shared_map() const;
  RobotOnTable table();

  // The map and its walls; once map() made the world a copy of its own, they are those of the
  // copy when last used, made again when the copy changed since.
  mutable std::shared_ptr<const SharedMap> shared_map_;
  mutable std::optional<map::WorldMap> own_map_;  // made by the first map() call
  Pose2D pose_;
  DriveState drive_;
  std::vector<Pose2D> trace_;
  bool wall_contact_ = false;
  std::map<std::uint8_t, SensorSlot> sensors_;
  // The same slots by port number up to the highest port attached, so that a reading costs an
  // index instead of a tree search.
  std::vector<std::optional<SensorSlot>> slot_by_port_;
  std::unique_ptr<ImperfectRobot> imperfect_;  ///< none while the record is ideal
};

}  // namespace libtrq::sim
