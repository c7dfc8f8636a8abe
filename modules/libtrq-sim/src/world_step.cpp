#include "world_step.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "footprint_obstacles.hpp"
#include "geometry.hpp"

namespace libtrq::sim {

namespace {

// The sweep stops at other footprints only for the steps it tests; a turn (in place, or towards
// the direction of a slide) is never tested and may swing a corner into a neighbour. The move
// therefore ends at the last pose passed through that overlaps no footprint the start did not
// already overlap, or stays at the start when there is none.
TickMotion settleAmongOthers(const Sweep& sweep, const Pose2D& start, const RobotOnTable& table) {
  TickMotion motion{start, sweep.wall_contact, sweep.obstacle};
  for (auto pose = sweep.visited.rbegin(); pose != sweep.visited.rend(); ++pose) {
    const std::uint32_t overlapped = table.others->newOverlapAt(*pose, table.robot);
    if (overlapped == kNoObstacle) {
      motion.pose = *pose;
      return motion;
    }
    motion.obstacle = std::min(motion.obstacle, overlapped);
  }
  return motion;
}

}  // namespace

TickMotion advanceRobot(DriveState& drive, const Pose2D& pose, float dt_seconds, const RobotOnTable& table) {
  stepWheels(drive, table.motors, dt_seconds);
  const BodyTwist twist = bodyTwist(drive, table.motors, table.robot);
  drive.yaw_rate_rad_s = twist.wz;
  // The whole tick is one straight step in the body frame at the start of the tick.
  const Pose2D target =
      composePose(pose, twist.vx * 100.0F * dt_seconds, twist.vy * 100.0F * dt_seconds, twist.wz * dt_seconds);
  return moveRobot(pose, target, table);
}

TickMotion moveRobot(const Pose2D& pose, const Pose2D& target, const RobotOnTable& table) {
  if (table.walls.empty() && table.others == nullptr) {
    return TickMotion{target, false};
  }
  const Sweep sweep = sweepFootprint(pose, target, table.robot, table.walls, table.index, table.others);
  if (table.others == nullptr) {
    return TickMotion{sweep.visited.empty() ? pose : sweep.visited.back(), sweep.wall_contact, sweep.obstacle};
  }
  return settleAmongOthers(sweep, pose, table);
}

// No default case: -Wswitch (part of -Wall, an error in the development and CI builds) names a
// sensor kind added without its reading (then its attach binding and stub follow).
std::optional<std::uint16_t> slotReading(const SensorSlot& slot, const Pose2D& pose, const RobotOnTable& table) {
  switch (slot.kind) {
    case SensorSlotKind::LINE_SENSOR:
      return lineReading(table.map, sensorWorldPosition(pose, table.robot, slot.mount));
    case SensorSlotKind::DISTANCE_SENSOR:
      return distanceReading(slot, sensorWorldPosition(pose, table.robot, slot.mount), pose.theta, table.walls,
                             table.index, table.others);
  }
  return std::nullopt;  // a number outside the enum reads as no sensor
}

}  // namespace libtrq::sim
