#include "libtrq/sim/world_step.hpp"

#include <vector>

#include "libtrq/sim/geometry.hpp"

namespace libtrq::sim {

TickMotion advanceRobot(DriveState& drive, const Pose2D& pose, float dt_seconds, const RobotOnTable& table) {
  stepWheels(drive, table.motors, dt_seconds);
  const BodyTwist twist = bodyTwist(drive, table.motors, table.robot);
  drive.yaw_rate_rad_s = twist.wz;
  // The whole tick is one straight step in the body frame at the start of the tick.
  const Pose2D target =
      composePose(pose, twist.vx * 100.0F * dt_seconds, twist.vy * 100.0F * dt_seconds, twist.wz * dt_seconds);
  if (table.walls.empty()) {
    return TickMotion{target, false};
  }
  const Sweep sweep = sweepFootprint(pose, target, table.robot, table.walls, table.index);
  return TickMotion{sweep.visited.empty() ? pose : sweep.visited.back(), sweep.wall_contact};
}

std::optional<std::uint16_t> slotReading(const SensorSlot& slot, const Pose2D& pose, const RobotOnTable& table) {
  const Vec2 point = sensorWorldPosition(pose, table.robot, slot.mount);
  switch (slot.kind) {
    case SensorSlotKind::LINE_SENSOR:
      return lineReading(table.map, point);
    case SensorSlotKind::DISTANCE_SENSOR:
      return distanceReading(slot, point, pose.theta, table.walls, table.index);
  }
  return std::nullopt;
}

}  // namespace libtrq::sim
