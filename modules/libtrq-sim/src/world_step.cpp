#include "world_step.hpp"

#include <array>
#include <vector>

#include "geometry.hpp"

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

namespace {

/// How a slot of one kind reads, given the map point of its mount.
struct SensorKindReading {
  SensorSlotKind kind;
  std::uint16_t (*read)(const SensorSlot& slot, const Vec2& point, const Pose2D& pose, const RobotOnTable& table);
};

// Every sensor kind of the simulator: a new kind is its SensorSlotKind value and one row here.
constexpr std::array<SensorKindReading, 2> kSensorKinds{{
    {SensorSlotKind::LINE_SENSOR,
     [](const SensorSlot&, const Vec2& point, const Pose2D&, const RobotOnTable& table) {
       return lineReading(table.map, point);
     }},
    {SensorSlotKind::DISTANCE_SENSOR,
     [](const SensorSlot& slot, const Vec2& point, const Pose2D& pose, const RobotOnTable& table) {
       return distanceReading(slot, point, pose.theta, table.walls, table.index);
     }},
}};

}  // namespace

std::optional<std::uint16_t> slotReading(const SensorSlot& slot, const Pose2D& pose, const RobotOnTable& table) {
  const Vec2 point = sensorWorldPosition(pose, table.robot, slot.mount);
  for (const SensorKindReading& entry : kSensorKinds) {
    if (entry.kind == slot.kind) {
      return entry.read(slot, point, pose, table);
    }
  }
  return std::nullopt;
}

}  // namespace libtrq::sim
