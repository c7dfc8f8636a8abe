/*
 * Wraps one robot's drive, odometry, distance and line imperfections behind the world's step and
 * read calls. advance passes the commanded targets through the drive's latency and distortion,
 * then steps the wheels. It then applies slip to the resulting twist, moves the robot on the
 * table, and updates the odometry and the pose history. reading sends line and distance slots to
 * their imperfection and every other kind to the exact slotReading. tick_ advances before the
 * tick's draws, so reads between two advances share one tick counter.
 */
#include "imperfect_robot.hpp"

#include <cstddef>

#include "geometry.hpp"
#include "motor_model.hpp"
#include "sensors.hpp"

namespace libtrq::sim {

ImperfectRobot::ImperfectRobot(const Imperfections& params, std::uint64_t seed, std::uint32_t robot_index,
                               const Pose2D& pose)
    : drive_(params, seed, robot_index),
      odometry_(params, seed, robot_index),
      distance_(params, seed, robot_index),
      past_poses_(params.distance_latency_ticks),
      seed_(seed),
      robot_index_(robot_index),
      line_(params, seed, robot_index),
      params_(params) {
  restart(pose);
}

void ImperfectRobot::restart(const Pose2D& pose) {
  odometry_.restart();
  // Filling the whole ring with the new pose makes the distance sensors see it until real history
  // replaces it, never a pose from before the move.
  std::fill(past_poses_.begin(), past_poses_.end(), pose);
  past_next_ = 0;
}

TickMotion ImperfectRobot::advance(DriveState& drive, const Pose2D& pose, float dt_seconds,
                                   const RobotOnTable& table) {
  const MotorTargets commanded = drive.motor_targets;
  // effectiveTargets advances the latency ring, so it must run exactly once per tick.
  drive.motor_targets = drive_.effectiveTargets(commanded, table.motors, elapsed_s_);
  stepWheels(drive, table.motors, dt_seconds);
  drive.motor_targets = commanded;  // the program's commands stay as it wrote them
  elapsed_s_ += dt_seconds;
  ++tick_;

  const BodyTwist twist = bodyTwist(drive, table.motors, table.robot);
  const float slip = drive_.slipFraction(tick_, twist, dt_seconds);
  const float kept = 1.0F - slip;
  // The reported yaw rate carries the slip too, so the gyro sees the turn the body actually made.
  drive.yaw_rate_rad_s = kept * twist.wz;
  // The twist is in m/s, and the factor 100 turns it into cm, the pose's unit.
  const Pose2D target = composePose(pose, kept * twist.vx * 100.0F * dt_seconds,
                                    kept * twist.vy * 100.0F * dt_seconds, kept * twist.wz * dt_seconds);
  const TickMotion motion = moveRobot(pose, target, table);
  // Odometry receives the pose moveRobot actually reached, so a blocked step counts as the shorter
  // true motion.
  odometry_.update(tick_, pose, motion.pose, slip, dt_seconds, table.robot);
  if (!past_poses_.empty()) {
    // The pose from before this tick's move is stored. With latency N, the slot written next holds
    // the pose from N ticks ago.
    past_poses_[past_next_] = pose;
    past_next_ = (past_next_ + 1U) % past_poses_.size();
  }
  return motion;
}

const Pose2D& ImperfectRobot::delayedPose(const Pose2D& pose) const {
  // With no latency, the current pose is used directly.
  return past_poses_.empty() ? pose : past_poses_[past_next_];
}

std::optional<std::uint16_t> ImperfectRobot::reading(const SensorSlot& slot, const Pose2D& pose,
                                                     const RobotOnTable& table) const {
  switch (slot.kind) {
    case SensorSlotKind::LINE_SENSOR: {
      const Vec2 point = sensorWorldPosition(pose, table.robot, slot.mount);
      return line_.reading(lineReading(table.map, point), slot.mount.analog_port, point, tick_);
    }
    case SensorSlotKind::DISTANCE_SENSOR: {
      const Pose2D& seen_from = delayedPose(pose);
      const Vec2 point = sensorWorldPosition(seen_from, table.robot, slot.mount);
      return distance_.reading(slot, point, seen_from.theta, table, tick_);
    }
  }
  // Slot kinds other than line and distance are read exactly.
  return slotReading(slot, pose, table);
}

}  // namespace libtrq::sim
