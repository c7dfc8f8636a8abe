#pragma once

#include <array>
#include <cstddef>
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

namespace libtrq::sim {

class RobotFootprints;
class ImperfectRobot;

/// One robot of an arena: its records, where it is and how its wheels turn.
struct ArenaRobot {
  std::string name;
  RobotConfig robot;
  SimMotorMap motors;
  Pose2D pose;
  DriveState drive;
  std::map<std::uint8_t, SensorSlot> sensors;  ///< by analog port
  bool wall_contact = false;                   ///< as SimWorld::wall_contact, for the last tick
  /// The lowest-numbered robot this one ran into, or that ran into this one, in the last tick.
  std::optional<std::size_t> robot_contact;
  /// The robot's imperfections and their state; none while ideal. A copy of the arena copies it.
  std::shared_ptr<ImperfectRobot> imperfect;
  /// Signed percent last commanded per motor port, clamped to ±100 (0 for a port never written).
  std::array<std::int32_t, kMotorPorts> motor_percent{};
};

/// One table and several robots on it, advanced together by explicit ticks. Not thread-safe.
///
/// The contact model. A tick moves the robots one after the other, in the order they were
/// added. Each robot's wheels follow their commands as in SimWorld; then its footprint sweeps
/// from where it stands towards where the wheels take it, and every other robot's footprint
/// rectangle, where that robot stands at that moment (already moved this tick when it comes
/// earlier in the order), blocks it as a thick wall of that outline would: the robot stops at
/// it, is pushed back out of penetration and slides along its side. Three things differ from a
/// wall, so that a corner that reaches into the path neither throws the robot aside nor turns it
/// round: of the sides it runs into, the one it went deepest into in this step blocks (a side
/// whose line it already straddled counts only as far as the step came towards it); it is
/// pushed back no farther than the step came in; and sliding, it turns to face along the side
/// only when it heads within 45° of it (in the sense nearer its heading). The sweep never
/// tests turns (in place, or to face along a wall); so that a turn cannot swing a corner into a
/// neighbour, the move ends at the last pose of the sweep that overlaps no robot the start did
/// not already overlap (at the start when there is none), and a robot pushed out of a wall or a
/// footprint into another robot stops where it was (squeezed). Nothing is pushed: the robot that is
/// run into stays where it is, and no momentum passes between robots. Equal inputs give the
/// same bits on every run and every thread count.
///
/// Limits of the model: earlier robots move first, so of two robots driving into the same gap
/// in one tick the earlier one gets it; a robot that overlaps another (placed with
/// allow_overlap) may move deeper into it, since only new overlaps are refused; turning into a
/// wall is not blocked, as in SimWorld; there are no masses, forces or friction between robots.
///
/// Range sensors see walls and every other robot's footprint; line sensors see the table only.
/// An arena with one robot ends every tick bit for bit where a SimWorld with the same records,
/// map, pose and commands ends.
class Arena {
 public:
  explicit Arena(const map::WorldMap& map);
  Arena(const Arena& other);
  Arena& operator=(const Arena& other);
  Arena(Arena&&) noexcept;
  Arena& operator=(Arena&&) noexcept;
  ~Arena();

  const map::WorldMap& map() const;
  std::size_t size() const { return robots_.size(); }

  /// Adds a robot at `start` with its wheels at rest and returns its index. Throws
  /// std::invalid_argument for an empty or taken name, a non-finite start pose, and (unless
  /// allow_overlap) a footprint that overlaps a wall or another robot, naming them.
  std::size_t add_robot(const std::string& name, const RobotConfig& robot, const SimMotorMap& motors,
                        const Pose2D& start, bool allow_overlap = false);
  /// Throws std::out_of_range for an index at or past size().
  const ArenaRobot& robot(std::size_t index) const;
  /// Index of the robot with this name; no value when there is none.
  std::optional<std::size_t> find(const std::string& name) const;

  /// Teleports the robot and clears its contact flags; checked as add_robot checks its start
  /// (a non-finite pose is refused even with allow_overlap).
  void set_pose(std::size_t index, const Pose2D& pose, bool allow_overlap = false);
  /// Commands a motor port (ports from kMotorPorts on are ignored), signed percent clamped to
  /// ±100. While the robot has a platform, write through ArenaPlatforms::setMotorCommand so that
  /// the platform reads back what drives the robot.
  void set_motor_command(std::size_t index, std::uint8_t port, std::int32_t signed_percent);
  /// Makes the robot imperfect, its draws seeded by (seed, index), as SimWorld::set_imperfections
  /// (std::invalid_argument naming the field and value, nothing changed). The worn tape of a seed
  /// is the same for every robot on the table.
  void set_imperfections(std::size_t index, const Imperfections& imperfections, std::uint64_t seed);
  /// The robot's record (ideal when none), and what its odometry and gyro measure (cm, cm, rad; rad/s).
  Imperfections imperfections(std::size_t index) const;
  Pose2D odometry_pose(std::size_t index) const;
  float gyro_yaw_rate(std::size_t index) const;
  /// Moves every robot by dt seconds; dt <= 0 does nothing. Throws std::invalid_argument for
  /// NaN or +infinity, before anything changes.
  void tick(float dt_seconds);

  /// Creates or replaces the sensor at slot.mount.analog_port of the robot.
  void attach_sensor(std::size_t index, const SensorSlot& slot);
  void detach_sensor(std::size_t index, std::uint8_t analog_port);
  /// Reading of the robot's sensor on the port, with every robot where it stands now.
  std::optional<std::uint16_t> read_analog(std::size_t index, std::uint8_t analog_port);
  /// What the sensor in `slot` would read on the robot now, attached or not; no value for an
  /// unknown sensor kind.
  std::optional<std::uint16_t> read_sensor(std::size_t index, const SensorSlot& slot);

  /// Takes over the table of `other` (its map, walls and their index) when the two maps hold the
  /// same bits, so that many arenas on one table keep one copy of it; returns whether it did.
  /// The walls are built from the map alone, so results do not change.
  bool share_table_with(const Arena& other);

  /// Off: every contact and ray query tests every robot instead of the nearby ones found in a
  /// grid. Results are the same bits either way; only the cost differs (for tests and benchmarks).
  void set_broad_phase(bool enabled);

 private:
  struct Scene;  // the map with its walls and their index; shared by copies of the arena

  void checkPlacement(const char* operation, std::size_t index, const std::string& name, const Pose2D& pose,
                      const RobotConfig& robot, bool allow_overlap) const;
  ArenaRobot& robotAt(std::size_t index);

  std::shared_ptr<const Scene> scene_;
  std::vector<ArenaRobot> robots_;
  std::unique_ptr<RobotFootprints> footprints_;
};

}  // namespace libtrq::sim
