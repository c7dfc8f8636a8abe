/*
 * Sets up the robot's own SimWorld: motor configuration first, then the map, then the start pose.
 */
#include "own_world_robot.hpp"

namespace libtrq::sim {

OwnWorldRobot::OwnWorldRobot(const RobotConfig& robot, const SimMotorMap& motors, const map::WorldMap& map,
                             const Pose2D& start_pose) {
  world_.configure(robot, motors);
  world_.set_map(map);
  world_.set_pose(start_pose);
}

}  // namespace libtrq::sim
