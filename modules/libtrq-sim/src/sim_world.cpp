/*
 * Simulates one robot on a table: its configuration, motor map, pose, drive state, pose trace,
 * sensors and an optional imperfection model that takes over motion and readings. The map lives in
 * an immutable SharedMap from `shareMap`. The first call to `map()` makes a private copy that
 * callers may edit in place, and `current_shared_map` re-shares it whenever it no longer matches
 * bit for bit. `tick` and `read_analog` both fetch the current walls through `table()`, so map
 * edits take effect on the next tick or reading.
 */
#include "libtrq/sim/sim_world.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "geometry.hpp"
#include "imperfect_robot.hpp"
#include "motor_model.hpp"
#include "shared_map.hpp"
#include "wall_collision.hpp"
#include "world_step.hpp"

namespace libtrq::sim {

// Only NaN and +inf throw. Zero and every negative value, -inf included, pass because the first
// test is already true, and callers then treat them as no motion.
void rejectNonFiniteTimeStep(float dt_seconds, const char* operation) {
  if (dt_seconds <= 0.0F || std::isfinite(dt_seconds)) {
    return;
  }
  throw std::invalid_argument(std::string(operation) +
                              ": dt_seconds must be a finite number of seconds, got " +
                              (std::isnan(dt_seconds) ? "nan" : "inf"));
}

// Resets drive state so old motor targets do not carry over to the new configuration; pose,
// sensors and map are kept.
void SimWorld::configure(const RobotConfig& robot, const SimMotorMap& motors) {
  robot_ = robot;
  motors_ = motors;
  drive_ = DriveState{};
}

SimWorld::SimWorld() : shared_map_(shareMap(map::WorldMap{})) {}

SimWorld::~SimWorld() = default;

// The SharedMap is shared between copies, but a private map copy and any imperfection model are
// duplicated, so the two worlds evolve apart.
SimWorld::SimWorld(const SimWorld& other)
    : robot_(other.robot_),
      motors_(other.motors_),
      shared_map_(other.shared_map_),
      own_map_(other.own_map_),
      pose_(other.pose_),
      drive_(other.drive_),
      trace_(other.trace_),
      wall_contact_(other.wall_contact_),
      sensors_(other.sensors_),
      slot_by_port_(other.slot_by_port_),
      imperfect_(other.imperfect_ ? std::make_unique<ImperfectRobot>(*other.imperfect_) : nullptr) {}

// Builds a full copy first and then move-assigns it, so a throwing copy leaves this world
// unchanged.
SimWorld& SimWorld::operator=(const SimWorld& other) {
  if (this != &other) {
    *this = SimWorld(other);
  }
  return *this;
}

SimWorld::SimWorld(SimWorld&& other) noexcept = default;
SimWorld& SimWorld::operator=(SimWorld&& other) noexcept = default;

// Validation throws before anything changes. A non-ideal record replaces any earlier model with a
// new one that starts at the current pose.
void SimWorld::set_imperfections(const Imperfections& imperfections, std::uint64_t seed, std::uint32_t robot_index) {
  imperfections.validate();
  if (imperfections.isIdeal()) {
    imperfect_.reset();
    return;
  }
  imperfect_ = std::make_unique<ImperfectRobot>(imperfections, seed, robot_index, pose_);
}

Imperfections SimWorld::imperfections() const { return imperfect_ ? imperfect_->params() : Imperfections{}; }

std::uint64_t SimWorld::imperfection_seed() const { return imperfect_ ? imperfect_->seed() : 0U; }

std::uint32_t SimWorld::robot_index() const { return imperfect_ ? imperfect_->robotIndex() : 0U; }

Pose2D SimWorld::odometry_pose() const { return imperfect_ ? imperfect_->odometryPose(pose_) : pose_; }

float SimWorld::gyro_yaw_rate() const {
  return imperfect_ ? imperfect_->gyroYawRate(drive_.yaw_rate_rad_s) : drive_.yaw_rate_rad_s;
}

// With a private copy, writes into it so references already returned by `map()` see the new map;
// `shared_map_` catches up at the next `current_shared_map`.
void SimWorld::set_map(const map::WorldMap& map) {
  if (own_map_) {
    *own_map_ = map;  // references handed out by map() follow
  } else {
    shared_map_ = shareMap(map);
  }
}

map::WorldMap& SimWorld::map() { return const_cast<map::WorldMap&>(std::as_const(*this).map()); }

// The first call copies the shared map into `own_map_`; from then on every tick and reading
// compares the copy against the shared map.
const map::WorldMap& SimWorld::map() const {
  if (!own_map_) {
    own_map_.emplace(shared_map_->map);
  }
  return *own_map_;
}

// Refreshes first, so callers such as SimBatch get a SharedMap matching any in-place edits.
std::shared_ptr<const SharedMap> SimWorld::shared_map() const {
  current_shared_map();
  return shared_map_;
}

// Reads the private copy directly and never re-shares.
const map::WorldMap& SimWorld::current_map() const { return own_map_ ? *own_map_ : shared_map_->map; }

const SharedMap& SimWorld::current_shared_map() const {
  // Compared on every tick and reading while the world has its own copy, as cheap as a scan.
  // No version counter can stand in for it: Python edits the copy in place through the setters
  // of kestrix.map (world.map.segments = ..., world.map.table_width_cm = ...), and C++ callers
  // through the reference map() returns; neither passes through the simulator. Worlds that never
  // handed out their map (the mock platform's, a batch's) skip the compare.
  if (own_map_ && !sameMapBits(shared_map_->map, *own_map_)) {
    shared_map_ = shareMap(*own_map_);
  }
  return *shared_map_;
}

// Holds references into this world and into the current SharedMap; the index pointer is null when
// the map built none.
RobotOnTable SimWorld::table() {
  const SharedMap& shared = current_shared_map();
  return RobotOnTable{robot_, motors_, shared.map, shared.walls, shared.index.get()};
}

// Restarts the trace with this single pose.
void SimWorld::set_pose(const Pose2D& pose) {
  pose_ = pose;
  wall_contact_ = false;
  trace_.clear();
  trace_.push_back(pose_);
  if (imperfect_) {
    imperfect_->restart(pose_);
  }
}

void SimWorld::set_motor_command(std::uint8_t port, std::int32_t signed_percent) {
  setMotorTarget(drive_, motors_, port, signed_percent);
}

// Each positive step appends one pose to the trace.
void SimWorld::tick(float dt_seconds) {
  rejectNonFiniteTimeStep(dt_seconds, "SimWorld.tick");
  if (!(dt_seconds > 0.0F)) {
    return;
  }
  const TickMotion motion = imperfect_ ? imperfect_->advance(drive_, pose_, dt_seconds, table())
                                      : advanceRobot(drive_, pose_, dt_seconds, table());
  pose_ = motion.pose;
  wall_contact_ = motion.wall_contact;
  trace_.push_back(pose_);
}

// Kept both in the `sensors_` map and in a vector indexed by port; port 5 on an empty vector grows
// it to 6 entries, with 0 to 4 empty. A slot on a port already in use replaces the old one.
void SimWorld::attach_sensor(const SensorSlot& slot) {
  const std::uint8_t port = slot.mount.analog_port;
  sensors_[port] = slot;
  if (slot_by_port_.size() <= port) {
    slot_by_port_.resize(static_cast<std::size_t>(port) + 1);
  }
  slot_by_port_[port] = slot;
}

void SimWorld::attach_line_sensor(std::uint8_t analog_port, float forward_cm, float strafe_cm,
                                  const std::string& name) {
  attach_sensor(lineSensorSlot(analog_port, forward_cm, strafe_cm, name));
}

void SimWorld::attach_distance_sensor(std::uint8_t analog_port, float forward_cm, float strafe_cm,
                                      float mount_angle_rad, float max_range_cm, const std::string& name) {
  attach_sensor(distanceSensorSlot(analog_port, forward_cm, strafe_cm, mount_angle_rad, max_range_cm, name));
}

// Empties the vector entry without shrinking the vector.
void SimWorld::detach_sensor(std::uint8_t analog_port) {
  sensors_.erase(analog_port);
  if (analog_port < slot_by_port_.size()) {
    slot_by_port_[analog_port].reset();
  }
}

// Ports beyond the vector or with no sensor attached read as nullopt.
std::optional<std::uint16_t> SimWorld::read_analog(std::uint8_t analog_port) {
  if (analog_port >= slot_by_port_.size() || !slot_by_port_[analog_port]) {
    return std::nullopt;
  }
  const SensorSlot& slot = *slot_by_port_[analog_port];
  return imperfect_ ? imperfect_->reading(slot, pose_, table()) : slotReading(slot, pose_, table());
}

Vec2 SimWorld::sensor_world_position(const SensorMount& mount) const {
  return sensorWorldPosition(pose_, robot_, mount);
}

// Uses `current_map`, so it sees unshared edits to the private copy.
bool SimWorld::is_sensor_on_black_line(const SensorMount& mount) const {
  const Vec2 point = sensor_world_position(mount);
  return map::isOnLine(current_map(), point.x, point.y);
}

}  // namespace libtrq::sim
