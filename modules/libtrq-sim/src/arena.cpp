/*
 * Runs several robots on one table. Each tick advances every robot in index order against the
 * walls and the current footprints of the others, and records which wall or robot blocked it. A
 * Scene holds the map, the walls built from it and a wall index; it is const once built, and it is
 * shared through shared_ptr by copies of an arena and, through share_table_with, by arenas with
 * bit-identical maps. RobotFootprints keeps one box per robot index, and add_robot, set_pose and
 * tick place a new box whenever a pose changes. A robot with imperfections carries an
 * ImperfectRobot holding its noise state, and each copy of an arena gets its own.
 */
#include "libtrq/sim/arena.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "imperfect_robot.hpp"
#include "libtrq/sim/sim_world.hpp"
#include "motor_model.hpp"
#include "robot_footprints.hpp"
#include "wall_collision.hpp"
#include "wall_index.hpp"
#include "world_step.hpp"

namespace libtrq::sim {

// index is built from the walls member, not from the map, so walls must stay declared above index.
struct Arena::Scene {
  map::WorldMap map;
  WallList walls;
  WallIndex index;

  explicit Scene(const map::WorldMap& table) : map(table), walls(buildWalls(table)), index(walls) {}
  // Returns null when the index reports itself inactive, so RobotOnTable receives no index at all
  // rather than an inactive one.
  const WallIndex* activeIndex() const { return index.active() ? &index : nullptr; }
};

namespace {

std::string quoted(const std::string& name) { return "'" + name + "'"; }

std::string pointText(float x, float y) {
  return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// Keeps the lower of the robot already noted and `other`.
void noteContact(std::optional<std::size_t>& contact, std::size_t other) {
  // With robots 3 and 1 both touching this robot in one tick, the contact ends as 1 whichever is
  // noted first.
  contact = contact ? std::min(*contact, other) : other;
}

}  // namespace

// The footprint set starts empty; add_robot places each robot's box under that robot's index.
Arena::Arena(const map::WorldMap& map)
    : scene_(std::make_shared<const Scene>(map)), footprints_(std::make_unique<RobotFootprints>()) {}

namespace {

// A copy of an arena steps on by itself: its robots get imperfection states of their own.
std::vector<ArenaRobot> ownCopies(const std::vector<ArenaRobot>& robots) {
  // Copying the vector copies the shared_ptr to each ImperfectRobot, so without the loop the copy
  // and the original would advance the same noise state.
  std::vector<ArenaRobot> copies = robots;
  for (ArenaRobot& robot : copies) {
    if (robot.imperfect) {
      // The copy starts from the original's current state and from then on advances independently
      // of it.
      robot.imperfect = std::make_shared<ImperfectRobot>(*robot.imperfect);
    }
  }
  return copies;
}

}  // namespace

// The footprint set is copied as well, so its boxes keep matching the copied robots' poses.
Arena::Arena(const Arena& other)
    : scene_(other.scene_),
      robots_(ownCopies(other.robots_)),
      footprints_(std::make_unique<RobotFootprints>(*other.footprints_)) {}

// Mirrors the copy constructor: shared scene, own imperfection states and own footprint set.
Arena& Arena::operator=(const Arena& other) {
  if (this != &other) {
    scene_ = other.scene_;
    robots_ = ownCopies(other.robots_);
    footprints_ = std::make_unique<RobotFootprints>(*other.footprints_);
  }
  return *this;
}

// robotAt runs first, so an unknown index throws out_of_range before the record is examined;
// validate then throws for a bad record before anything changes. An ideal record drops the state
// altogether, leaving the robot on the exact path; otherwise a fresh state is made from the seed,
// the robot's index and its current pose.
void Arena::set_imperfections(std::size_t index, const Imperfections& imperfections, std::uint64_t seed) {
  ArenaRobot& robot = robotAt(index);
  imperfections.validate();
  robot.imperfect = imperfections.isIdeal()
                        ? nullptr
                        : std::make_shared<ImperfectRobot>(imperfections, seed, static_cast<std::uint32_t>(index),
                                                           robot.pose);
}

// Without a state, a default-constructed record is returned.
Imperfections Arena::imperfections(std::size_t index) const {
  const ArenaRobot& robot = this->robot(index);
  return robot.imperfect ? robot.imperfect->params() : Imperfections{};
}

// Odometry is derived on demand from the true pose; a robot without imperfections reports the true
// pose itself.
Pose2D Arena::odometry_pose(std::size_t index) const {
  const ArenaRobot& robot = this->robot(index);
  return robot.imperfect ? robot.imperfect->odometryPose(robot.pose) : robot.pose;
}

// Same pattern for the gyro: the true yaw rate passes through the imperfection state when there is
// one, and unchanged when there is none.
float Arena::gyro_yaw_rate(std::size_t index) const {
  const ArenaRobot& robot = this->robot(index);
  return robot.imperfect ? robot.imperfect->gyroYawRate(robot.drive.yaw_rate_rad_s) : robot.drive.yaw_rate_rad_s;
}

Arena::Arena(Arena&&) noexcept = default;
Arena& Arena::operator=(Arena&&) noexcept = default;
Arena::~Arena() = default;

const map::WorldMap& Arena::map() const { return scene_->map; }

// The range check that every index-taking method goes through, directly or through robotAt.
const ArenaRobot& Arena::robot(std::size_t index) const {
  if (index >= robots_.size()) {
    throw std::out_of_range("Arena: no robot number " + std::to_string(index) + " (the arena has " +
                            std::to_string(robots_.size()) + ")");
  }
  return robots_[index];
}

// Reuses robot()'s range check; this member is non-const, so the cast only removes the constness
// that robot() added.
ArenaRobot& Arena::robotAt(std::size_t index) { return const_cast<ArenaRobot&>(robot(index)); }

// Linear search by exact name; add_robot rejects duplicate names, so at most one robot can match.
std::optional<std::size_t> Arena::find(const std::string& name) const {
  for (std::size_t index = 0; index < robots_.size(); ++index) {
    if (robots_[index].name == name) {
      return index;
    }
  }
  return std::nullopt;
}

// A pose with a NaN or infinite coordinate is rejected even when overlap is allowed. Otherwise the
// footprint box at the new pose is tested against every wall, then against every other robot's
// placed box. Skipping index keeps a robot moved by set_pose from colliding with its own old box;
// for add_robot, index equals the robot count, so no robot is skipped.
void Arena::checkPlacement(const char* operation, std::size_t index, const std::string& name, const Pose2D& pose,
                           const RobotConfig& robot, bool allow_overlap) const {
  const std::string prefix = std::string(operation) + ": robot " + quoted(name) + " at " + pose.toString();
  if (!std::isfinite(pose.x) || !std::isfinite(pose.y) || !std::isfinite(pose.theta)) {
    throw std::invalid_argument(prefix + " is not a finite pose");
  }
  if (allow_overlap) {
    return;
  }
  const FootprintBox box = footprintBox(pose, robot);
  for (const Wall& wall : scene_->walls) {
    if (testWallContact(box, wall).hit) {
      const map::MapSegment& s = wall.segment;
      throw std::invalid_argument(prefix + " overlaps the wall from " + pointText(s.x1, s.y1) + " to " +
                                  pointText(s.x2, s.y2) + " (allow_overlap=True places it anyway)");
    }
  }
  for (std::size_t other = 0; other < robots_.size(); ++other) {
    if (other != index && footprintsOverlap(box, footprints_->box(static_cast<std::uint32_t>(other)))) {
      throw std::invalid_argument(prefix + " overlaps robot " + quoted(robots_[other].name) + " at " +
                                  robots_[other].pose.toString() + " (allow_overlap=True places it anyway)");
    }
  }
}

// The checks run in the order name, uniqueness, drivetrain kind, placement, so a rejected robot
// leaves the arena unchanged. The new robot starts with a default drive state, no contacts and no
// imperfection state. Its footprint is placed at once, so later placements and ticks test against
// it.
std::size_t Arena::add_robot(const std::string& name, const RobotConfig& robot, const SimMotorMap& motors,
                             const Pose2D& start, bool allow_overlap) {
  if (name.empty()) {
    throw std::invalid_argument("Arena.add_robot: a robot needs a non-empty name");
  }
  if (find(name)) {
    throw std::invalid_argument("Arena.add_robot: the arena already has a robot named " + quoted(name));
  }
  checkDrivetrainKind(motors.kind);
  checkPlacement("Arena.add_robot", robots_.size(), name, start, robot, allow_overlap);
  const std::size_t index = robots_.size();
  robots_.push_back(ArenaRobot{name, robot, motors, start, DriveState{}, {}, false, std::nullopt, nullptr, {}});
  footprints_->place(static_cast<std::uint32_t>(index), footprintBox(start, robot));
  return index;
}

// The contacts are cleared because they described the old pose, the footprint is replaced, and any
// imperfection state restarts from the new pose.
void Arena::set_pose(std::size_t index, const Pose2D& pose, bool allow_overlap) {
  ArenaRobot& robot = robotAt(index);
  checkPlacement("Arena.set_pose", index, robot.name, pose, robot.robot, allow_overlap);
  robot.pose = pose;
  robot.wall_contact = false;
  robot.robot_contact.reset();
  footprints_->place(static_cast<std::uint32_t>(index), footprintBox(pose, robot.robot));
  if (robot.imperfect) {
    robot.imperfect->restart(pose);
  }
}

// setMotorTarget receives every port. The clamped percent is kept only for ports below
// kMotorPorts, and ArenaPlatforms replays it when it later makes a platform for this robot.
void Arena::set_motor_command(std::size_t index, std::uint8_t port, std::int32_t signed_percent) {
  ArenaRobot& robot = robotAt(index);
  setMotorTarget(robot.drive, robot.motors, port, signed_percent);
  if (port < kMotorPorts) {
    robot.motor_percent[port] = hal::mock::clampMotorPercent(signed_percent);
  }
}

// A non-finite dt throws, and a zero or negative dt returns without touching poses or contacts.
// Otherwise every contact is cleared before any robot moves, because a later robot's collision can
// mark an earlier one. Robots then move one at a time in index order against the boxes as they
// stand: robot 0 meets robots that have not yet moved this tick, while robot 2 meets the boxes
// that robots 0 and 1 have already updated.
void Arena::tick(float dt_seconds) {
  rejectNonFiniteTimeStep(dt_seconds, "Arena.tick");
  if (!(dt_seconds > 0.0F)) {
    return;
  }
  for (ArenaRobot& robot : robots_) {
    robot.wall_contact = false;
    robot.robot_contact.reset();
  }
  const Scene& scene = *scene_;
  for (std::size_t index = 0; index < robots_.size(); ++index) {
    ArenaRobot& robot = robots_[index];
    const auto self = static_cast<std::uint32_t>(index);
    // OtherRobots leaves out this robot's own box, and it is passed only when there are at least
    // two robots.
    const OtherRobots others(*footprints_, self);
    const RobotOnTable table{robot.robot,        robot.motors, scene.map, scene.walls, scene.activeIndex(),
                             robots_.size() > 1 ? &others : nullptr};
    const TickMotion motion = robot.imperfect ? robot.imperfect->advance(robot.drive, robot.pose, dt_seconds, table)
                                              : advanceRobot(robot.drive, robot.pose, dt_seconds, table);
    const bool moved = !samePoseBits(motion.pose, robot.pose);  // a robot at rest keeps its placed footprint
    robot.pose = motion.pose;
    robot.wall_contact = motion.wall_contact;
    // A block by another robot is noted on both sides, each side keeping the lowest index it
    // touched this tick.
    if (motion.obstacle != kNoObstacle) {
      noteContact(robot.robot_contact, motion.obstacle);
      noteContact(robots_[motion.obstacle].robot_contact, index);
    }
    if (moved) {
      footprints_->place(self, others.boxAt(robot.pose, robot.robot));
    }
  }
}

// A sensor attached to a port that already has one replaces it.
void Arena::attach_sensor(std::size_t index, const SensorSlot& slot) {
  robotAt(index).sensors[slot.mount.analog_port] = slot;
}

void Arena::detach_sensor(std::size_t index, std::uint8_t analog_port) { robotAt(index).sensors.erase(analog_port); }

// nullopt for a port with no sensor; otherwise the sensor's reading, which can itself be nullopt.
std::optional<std::uint16_t> Arena::read_analog(std::size_t index, std::uint8_t analog_port) {
  const ArenaRobot& robot = robotAt(index);
  const auto found = robot.sensors.find(analog_port);
  return found == robot.sensors.end() ? std::nullopt : read_sensor(index, found->second);
}

// Builds the same table view that tick uses, so a reading is taken against the same walls and
// other-robot boxes that robots move against; an imperfect robot's reading goes through its state.
std::optional<std::uint16_t> Arena::read_sensor(std::size_t index, const SensorSlot& slot) {
  const ArenaRobot& robot = robotAt(index);
  const Scene& scene = *scene_;
  const OtherRobots others(*footprints_, static_cast<std::uint32_t>(index));
  const RobotOnTable table{robot.robot, robot.motors, scene.map, scene.walls, scene.activeIndex(),
                           robots_.size() > 1 ? &others : nullptr};
  return robot.imperfect ? robot.imperfect->reading(slot, robot.pose, table) : slotReading(slot, robot.pose, table);
}

// Adopts other's Scene when this arena already shares it or when the two maps are bit-identical,
// so both arenas then read one wall index. Otherwise returns false and keeps its own scene.
bool Arena::share_table_with(const Arena& other) {
  if (scene_ != other.scene_ && !sameMapBits(scene_->map, other.scene_->map)) {
    return false;
  }
  scene_ = other.scene_;
  return true;
}

void Arena::set_broad_phase(bool enabled) { footprints_->setGridEnabled(enabled); }

}  // namespace libtrq::sim
