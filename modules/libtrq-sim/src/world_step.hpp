#pragma once

#include <cstdint>
#include <optional>

#include "libtrq/map/world_map.hpp"
#include "libtrq/sim/records.hpp"
#include "motor_model.hpp"
#include "sensors.hpp"
#include "wall_collision.hpp"

namespace libtrq::sim {

/// A robot's configuration and the walls of its table, as one tick or sensor read needs them.
struct RobotOnTable {
  const RobotConfig& robot;
  const SimMotorMap& motors;
  const map::WorldMap& map;
  const WallList& walls;
  const WallIndex* index = nullptr;  ///< optional; speeds the wall queries up, same results
  /// Other robots' footprints on the same table; they block the sweep and the range sensors.
  const FootprintObstacles* others = nullptr;
};

/// Where a tick took the robot.
struct TickMotion {
  Pose2D pose;
  bool wall_contact = false;  ///< a wall stopped, pushed back or deflected the robot
  std::uint32_t obstacle = kNoObstacle;  ///< lowest owner of the other footprints that did
};

/// One tick of dt > 0 seconds: the wheels follow their commands, the yaw rate is updated and the
/// robot moves from `pose` through the walls.
TickMotion advanceRobot(DriveState& drive, const Pose2D& pose, float dt_seconds, const RobotOnTable& table);

/// The robot's footprint goes from `pose` towards `target` through the walls and the other robots.
TickMotion moveRobot(const Pose2D& pose, const Pose2D& target, const RobotOnTable& table);

/// Reading of an attached sensor for the robot at `pose`; no value for an unknown kind.
std::optional<std::uint16_t> slotReading(const SensorSlot& slot, const Pose2D& pose, const RobotOnTable& table);

}  // namespace libtrq::sim
