#include "world_step.hpp"

#include <algorithm>
#include <array>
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
    const std::uint32_t overlapped = table.others->newOverlap(footprintBox(*pose, table.robot));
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

namespace {

/// How a slot of one kind reads, given the map point of its mount.
struct SensorKindReading {
  SensorSlotKind kind;
  std::uint16_t (*read)(const SensorSlot& slot, const Vec2& point, const Pose2D& pose, const RobotOnTable& table);
};

// Every sensor kind of the simulator, in the order of its SensorSlotKind number: a new kind is
// its number and one row here (then its attach binding and stub).
constexpr std::array<SensorKindReading, 2> kSensorKinds{{
    {SensorSlotKind::LINE_SENSOR,
     [](const SensorSlot&, const Vec2& point, const Pose2D&, const RobotOnTable& table) {
       return lineReading(table.map, point);
     }},
    {SensorSlotKind::DISTANCE_SENSOR,
     [](const SensorSlot& slot, const Vec2& point, const Pose2D& pose, const RobotOnTable& table) {
       return distanceReading(slot, point, pose.theta, table.walls, table.index, table.others);
     }},
}};

constexpr bool rowsFollowTheKindNumbers() {
  for (std::size_t row = 0; row < kSensorKinds.size(); ++row) {
    if (static_cast<std::size_t>(kSensorKinds[row].kind) != row) {
      return false;
    }
  }
  return true;
}
static_assert(rowsFollowTheKindNumbers(), "kSensorKinds: row k must be the kind numbered k");

}  // namespace

std::optional<std::uint16_t> slotReading(const SensorSlot& slot, const Pose2D& pose, const RobotOnTable& table) {
  const auto row = static_cast<std::size_t>(slot.kind);
  if (row >= kSensorKinds.size()) {
    return std::nullopt;
  }
  const Vec2 point = sensorWorldPosition(pose, table.robot, slot.mount);
  return kSensorKinds[row].read(slot, point, pose, table);
}

}  // namespace libtrq::sim
