#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "imperfect_distance.hpp"
#include "imperfect_drive.hpp"
#include "imperfect_line.hpp"
#include "imperfect_odometry.hpp"
#include "libtrq/sim/drive_state.hpp"
#include "libtrq/sim/imperfections.hpp"
#include "world_step.hpp"

namespace libtrq::sim {

/// One robot's imperfections and their state: what a world steps and reads through instead of
/// the exact path when its record is not ideal. Every draw is a function of (seed, robot index,
/// effect, tick, port), so reading a sensor more or less often changes nothing else.
class ImperfectRobot {
 public:
  /// `params` must be valid (Imperfections::validate).
  ImperfectRobot(const Imperfections& params, std::uint64_t seed, std::uint32_t robot_index, const Pose2D& pose);

  const Imperfections& params() const { return params_; }
  std::uint64_t seed() const { return seed_; }
  std::uint32_t robotIndex() const { return robot_index_; }

  /// One tick of dt > 0 seconds, as advanceRobot with the drive's and odometry's effects.
  TickMotion advance(DriveState& drive, const Pose2D& pose, float dt_seconds, const RobotOnTable& table);
  /// Reading of an attached sensor for the robot truly at `pose`, as slotReading with the sensors' effects.
  std::optional<std::uint16_t> reading(const SensorSlot& slot, const Pose2D& pose, const RobotOnTable& table) const;

  /// The robot was put at `pose`: odometry and the distance sensors' history start again there.
  void restart(const Pose2D& pose);
  /// What the odometry reports (cm, cm, rad) while the robot truly stands at `truth`.
  Pose2D odometryPose(const Pose2D& truth) const { return odometry_.measuredPose(truth); }
  /// The gyro's yaw rate, rad/s, while the body truly turns at `true_rate_rad_s`.
  float gyroYawRate(float true_rate_rad_s) const { return odometry_.measuredYawRate(true_rate_rad_s); }
  /// Ticks since the record was applied.
  std::uint64_t ticks() const { return tick_; }

 private:
  /// The pose distance_latency_ticks ticks ago (the oldest kept when fewer have passed).
  const Pose2D& delayedPose(const Pose2D& pose) const;

  // What every tick touches comes first, the line sensors' per-port table and the record last:
  // a batch of many robots then reads a few cache lines per robot and tick.
  DriveImperfection drive_;
  OdometryImperfection odometry_;
  DistanceImperfection distance_;
  std::uint64_t tick_ = 0;
  double elapsed_s_ = 0.0;
  std::vector<Pose2D> past_poses_;  ///< ring of the last distance_latency_ticks poses, when delayed
  std::size_t past_next_ = 0;
  std::uint64_t seed_;
  std::uint32_t robot_index_;
  LineImperfection line_;
  Imperfections params_;
};

}  // namespace libtrq::sim
