/*
 * Simulates a robot's hardware platform: motor writes, analog ports, odometry and a gyro, backed
 * by an optional SimulatedRobot. Motor commands go as raw writes under device_mutex_ and as
 * percentages to the robot under sim_mutex_. Reads may first advance the world by elapsed clock
 * time, and fall back to fixed values when no robot is attached. After each tick every open I/O
 * tape gets a sample. A robot that does not tick alone belongs to an arena and refuses
 * replacement, detaching and auto-tick; a separate claim lock keeps one holder at a time.
 */
#include "libtrq/sim/mock_platform.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include <stdexcept>

#include "geometry.hpp"
#include "own_world_robot.hpp"

namespace libtrq::sim {

namespace {

// Seconds on the steady clock since the first reading in this process.
double steadySeconds() {
  // Set on the first call, so the first reading is 0 and later readings count from it.
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

MockPlatform::MockPlatform() : MockPlatform("mock") {}

// The steady clock is the default auto-tick source; setClock can replace it.
MockPlatform::MockPlatform(std::string name) : name_(std::move(name)), clock_(steadySeconds) {}

MockPlatform::~MockPlatform() = default;

MockPlatform& MockPlatform::instance() {
  // The process-wide platform, built on first use; the named constructor makes independent ones.
  static MockPlatform platform;
  return platform;
}

void MockPlatform::attachSim(const RobotConfig& robot, const SimMotorMap& motors, const map::WorldMap& map,
                             const Pose2D& start_pose) {
  // The world is built before taking the lock.
  auto world = std::make_unique<OwnWorldRobot>(robot, motors, map, start_pose);
  const threads::MutexLock lock(sim_mutex_);
  // Stored imperfections are applied to every new world, so they outlive re-attaching; the ideal
  // set is not installed.
  if (!imperfections_.isIdeal()) {
    world->setImperfections(imperfections_, imperfection_seed_, robot_index_);
  }
  // If the current robot belongs to an arena, this throws and the new world is discarded, leaving
  // sim_ and the origin unchanged.
  refuseOnSharedTableLocked("configure");
  sim_ = std::move(world);
  // Odometry is reported relative to the start pose until resetOrigin moves the origin.
  odometry_origin_ = start_pose;
}

void MockPlatform::setImperfections(const Imperfections& imperfections, std::uint64_t seed,
                                    std::uint32_t robot_index) {
  // Validated before locking, so an invalid set throws without changing the platform or its robot.
  imperfections.validate();
  const threads::MutexLock lock(sim_mutex_);
  if (sim_) {
    sim_->setImperfections(imperfections, seed, robot_index);
  }
  // Kept even with no robot, so the next attachSim applies it.
  imperfections_ = imperfections;
  imperfection_seed_ = seed;
  robot_index_ = robot_index;
}

Imperfections MockPlatform::imperfections() {
  const threads::MutexLock lock(sim_mutex_);
  return imperfections_;
}

std::uint64_t MockPlatform::imperfectionSeed() {
  const threads::MutexLock lock(sim_mutex_);
  return imperfection_seed_;
}

Pose2D MockPlatform::simOdometryPose() {
  const threads::MutexLock lock(sim_mutex_);
  // Without a robot this returns the stored origin.
  return sim_ ? sim_->odometryPose() : odometry_origin_;
}

// Unlike attachSim, this does not apply the stored imperfections to the given robot.
void MockPlatform::attachRobot(std::unique_ptr<SimulatedRobot> robot, const Pose2D& odometry_origin) {
  const threads::MutexLock lock(sim_mutex_);
  refuseOnSharedTableLocked("configure");
  sim_ = std::move(robot);
  odometry_origin_ = odometry_origin;
}

// For ticks made elsewhere, such as by an arena, so tapes still get one sample per tick.
void MockPlatform::recordExternalTick() {
  sim_mutex_.assertHeld();  // by the caller, through lockSimulator()
  if (sim_) {
    sampleTapesLocked();
  }
}

void MockPlatform::claim(const std::string& holder) {
  // An empty holder is refused before any lock is taken.
  if (holder.empty()) {
    throw std::invalid_argument("Platform '" + name_ + "': claim needs the name of the program holding it");
  }
  const threads::MutexLock lock(claim_mutex_);
  // A second claim throws and names both programs, even when the names are equal.
  if (claim_holder_) {
    throw std::runtime_error("Platform '" + name_ + "' is already claimed by '" + *claim_holder_ + "'; '" + holder +
                             "' cannot claim it too (one program per robot)");
  }
  claim_holder_ = holder;
}

void MockPlatform::releaseClaim() {
  // Clears any holder without checking who releases.
  const threads::MutexLock lock(claim_mutex_);
  claim_holder_.reset();
}

std::optional<std::string> MockPlatform::claimHolder() {
  const threads::MutexLock lock(claim_mutex_);
  return claim_holder_;
}

void MockPlatform::detachSim() {
  const threads::MutexLock lock(sim_mutex_);
  refuseOnSharedTableLocked("detach");
  sim_.reset();
}

void MockPlatform::refuseOnSharedTableLocked(const char* operation) const {
  // Callers hold sim_mutex_. Only a robot that ticks alone may be replaced or detached; with no
  // robot nothing is refused.
  if (sim_ && !sim_->ticksAlone()) {
    throw std::logic_error("Platform '" + name_ + "' serves a robot of an arena; " + operation +
                           " is refused (the robot stays with its arena)");
  }
}

bool MockPlatform::hasSim() {
  const threads::MutexLock lock(sim_mutex_);
  return sim_ != nullptr;
}

Pose2D MockPlatform::simPose() {
  const threads::MutexLock lock(sim_mutex_);
  return sim_ ? sim_->pose() : Pose2D();
}

float MockPlatform::simYawRate() {
  const threads::MutexLock lock(sim_mutex_);
  return sim_ ? sim_->yawRate() : 0.0F;
}

bool MockPlatform::simWallContact() {
  const threads::MutexLock lock(sim_mutex_);
  return sim_ && sim_->wallContact();
}

MockPlatform::SimState MockPlatform::simState() {
  const threads::MutexLock lock(sim_mutex_);
  if (!sim_) {
    // No robot: default pose, the stored origin as odometry, and no wall contact.
    return SimState{Pose2D(), odometry_origin_, false};
  }
  return SimState{sim_->pose(), sim_->odometryPose(), sim_->wallContact()};
}

void MockPlatform::tickSim(float dt_seconds) {
  // Refused with or without a world, so a bad step shows before a world is attached.
  rejectNonFiniteTimeStep(dt_seconds, "mock.tick");
  const threads::MutexLock lock(sim_mutex_);
  if (sim_) {
    // Without a robot the validated step is simply dropped.
    tickWorldLocked(dt_seconds);
  }
}

void MockPlatform::tickWorldLocked(float dt_seconds) {
  sim_->tick(dt_seconds);
  sampleTapesLocked();
}

void MockPlatform::sampleTapesLocked() {
  // With no tapes open nothing is sampled, so a tick costs no analog reads.
  if (io_tapes_.empty()) {
    return;
  }
  // Pairs the percents last commanded, which were in effect during the tick, with all analog
  // readings after it.
  IoSample sample{commanded_percent_, {}};
  for (std::uint8_t port = 0; port < kAnalogPorts; ++port) {
    sample.analog[port] = analogLocked(port);
  }
  // Every open tape gets the same sample.
  for (const std::shared_ptr<IoTape>& tape : io_tapes_) {
    tape->push_back(sample);
  }
}

std::shared_ptr<const MockPlatform::IoTape> MockPlatform::startIoTape() {
  // Made outside the lock. The caller gets a const view while the platform appends under
  // sim_mutex_, so reads go through ioTapeSamples or ioTapeSize.
  auto tape = std::make_shared<IoTape>();
  const threads::MutexLock lock(sim_mutex_);
  io_tapes_.push_back(tape);
  return tape;
}

void MockPlatform::stopIoTape(const std::shared_ptr<const IoTape>& tape) {
  const threads::MutexLock lock(sim_mutex_);
  // Removed by pointer identity; the tape keeps its samples, and the caller can still read them.
  io_tapes_.erase(std::remove(io_tapes_.begin(), io_tapes_.end(), tape), io_tapes_.end());
}

MockPlatform::IoTape MockPlatform::ioTapeSamples(const std::shared_ptr<const IoTape>& tape) {
  const threads::MutexLock lock(sim_mutex_);
  // A copy taken under the lock, so it is complete even while ticks keep appending.
  return *tape;
}

std::size_t MockPlatform::ioTapeSize(const std::shared_ptr<const IoTape>& tape) {
  const threads::MutexLock lock(sim_mutex_);
  return tape->size();
}

void MockPlatform::setAutoTick(bool enabled) {
  const threads::MutexLock lock(sim_mutex_);
  // Disabling is always allowed; enabling is refused for an arena robot.
  if (enabled && sim_ && !sim_->ticksAlone()) {
    throw std::logic_error("Platform '" + name_ + "': its robot moves with its arena, so it cannot auto-tick; "
                           "tick the arena instead");
  }
  auto_tick_enabled_ = enabled;
  // Restarts the elapsed-time reference, so the first auto tick measures from now and not from an
  // older reading.
  last_tick_time_ = clock_ ? clock_() : 0.0;
}

void MockPlatform::setAutoTickMaxStep(float max_dt_seconds) {
  const threads::MutexLock lock(sim_mutex_);
  // A zero, negative or NaN step fails this test and leaves the previous cap.
  if (max_dt_seconds > 0.0F) {
    auto_tick_max_step_ = max_dt_seconds;
  }
}

void MockPlatform::setClock(Clock clock) {
  const threads::MutexLock lock(sim_mutex_);
  clock_ = std::move(clock);
}

void MockPlatform::autoTickLocked() {
  // ticksAlone is checked again because attachRobot can install an arena robot while auto-tick is
  // on.
  if (!auto_tick_enabled_ || !sim_ || !clock_ || !sim_->ticksAlone()) {
    return;
  }
  const double now = clock_();
  // Example: last 1.00 s, now 1.25 s, cap 0.1 s gives one tick of 0.1 s, and the other 0.15 s is
  // lost.
  const double elapsed = now - last_tick_time_;
  last_tick_time_ = now;
  // A clock that stood still or went back gives no tick, but the reference still moves to now.
  if (elapsed > 0.0) {
    // Time beyond the cap is dropped, not carried over.
    tickWorldLocked(std::min(auto_tick_max_step_, static_cast<float>(elapsed)));
  }
}

Pose2D MockPlatform::relativePoseLocked() const {
  if (!sim_) {
    return Pose2D();
  }
  // Rotates the offset by -theta into the origin's frame. With origin (10, 0, π/2) and pose (10,
  // 5, π/2), dx 0 and dy 5 with c 0 and s 1 give (5, 0, 0), five centimetres straight ahead.
  const Pose2D pose = sim_->odometryPose();
  const Pose2D& o = odometry_origin_;
  const float dx = pose.x - o.x;
  const float dy = pose.y - o.y;
  const float c = std::cos(o.theta);
  const float s = std::sin(o.theta);
  return Pose2D(c * dx + s * dy, c * dy - s * dx, normalizeAngle(pose.theta - o.theta));
}

MockOdometry MockPlatform::readOdometry() {
  // One critical section: the pose and the yaw rate come from the same state of the world.
  const threads::MutexLock lock(sim_mutex_);
  autoTickLocked();
  const Pose2D relative = relativePoseLocked();
  const float yaw_rate = sim_ ? sim_->gyroYawRate() : 0.0F;
  // x and y go from centimetres (per Pose2D::fromDegrees) to metres; theta stays in radians.
  return MockOdometry{relative.x * 0.01F, relative.y * 0.01F, relative.theta, yaw_rate};
}

void MockPlatform::resetOrigin() {
  const threads::MutexLock lock(sim_mutex_);
  if (sim_) {
    // With no robot the origin stays as it is.
    odometry_origin_ = sim_->odometryPose();
  }
}

float MockPlatform::gyroZ() {
  const threads::MutexLock lock(sim_mutex_);
  autoTickLocked();
  return sim_ ? sim_->gyroYawRate() : 0.0F;
}

void MockPlatform::setMotor(std::uint8_t port, std::uint8_t direction, std::int32_t duty) {
  // The raw direction and duty are stored as written; the robot gets the percent derived from
  // them.
  const MockMotorState write{direction, duty};
  commandMotor(port, write, hal::mock::percentOfMotorWrite(write));
}

void MockPlatform::setMotorPercent(std::uint8_t port, std::int32_t signed_percent) {
  // Clamped first, so the stored write and the robot's percent agree.
  const std::int32_t percent = hal::mock::clampMotorPercent(signed_percent);
  commandMotor(port, motorWriteForPercent(percent), percent);
}

void MockPlatform::commandMotor(std::uint8_t port, const MockMotorState& write, std::int32_t percent) {
  // Out-of-range ports are ignored silently.
  if (port >= kMotorPorts) {
    return;
  }
  {
    // The two locks are taken one after the other and never held together.
    const threads::MutexLock lock(device_mutex_);
    motors_[port] = write;
  }
  const threads::MutexLock lock(sim_mutex_);
  // Recorded even without a robot, so the next tape sample shows it.
  commanded_percent_[port] = percent;
  if (sim_) {
    sim_->setMotorCommand(port, percent);
  }
}

MockMotorState MockPlatform::motorState(std::uint8_t port) {
  const threads::MutexLock lock(device_mutex_);
  return port < kMotorPorts ? motors_[port] : MockMotorState{};
}

std::uint16_t MockPlatform::getAnalog(std::uint8_t port) {
  // An out-of-range port returns 0 without locking or auto-ticking.
  if (port >= kAnalogPorts) {
    return 0;
  }
  const threads::MutexLock lock(sim_mutex_);
  autoTickLocked();
  return analogLocked(port);
}

std::array<std::uint16_t, MockPlatform::kAnalogPorts> MockPlatform::getAnalogs() {
  std::array<std::uint16_t, kAnalogPorts> values{};
  // One lock and one auto tick for all ports, so every value comes from the same world state.
  const threads::MutexLock lock(sim_mutex_);
  autoTickLocked();
  for (std::uint8_t port = 0; port < kAnalogPorts; ++port) {
    values[port] = analogLocked(port);
  }
  return values;
}

std::uint16_t MockPlatform::analogLocked(std::uint8_t port) {
  if (sim_) {
    if (const std::optional<std::uint16_t> value = sim_->readAnalog(port)) {
      return *value;
    }
  }
  // The fallback when there is no robot or it has no reading for this port.
  return kStockAnalogValue;
}

void MockPlatform::attachSensor(const SensorSlot& slot) {
  const threads::MutexLock lock(sim_mutex_);
  if (sim_) {
    // Without a robot the slot is dropped, not kept for a later attach.
    sim_->attachSensor(slot);
  }
}

void MockPlatform::attachLineSensor(std::uint8_t analog_port, float forward_cm, float strafe_cm,
                                    const std::string& name) {
  attachSensor(lineSensorSlot(analog_port, forward_cm, strafe_cm, name));
}

void MockPlatform::attachDistanceSensor(std::uint8_t analog_port, float forward_cm, float strafe_cm,
                                        float mount_angle_rad, float max_range_cm, const std::string& name) {
  attachSensor(distanceSensorSlot(analog_port, forward_cm, strafe_cm, mount_angle_rad, max_range_cm, name));
}

PlatformClaim::PlatformClaim(std::shared_ptr<MockPlatform> platform, const std::string& holder)
    : platform_(std::move(platform)), holder_(holder) {
  if (!platform_) {
    throw std::invalid_argument("PlatformClaim: no platform given");
  }
  // held_ is set only after a successful claim, so a refused claim leaves nothing to release.
  platform_->claim(holder);
  held_ = true;
}

void PlatformClaim::release() {
  // Releases at most once, however often it is called.
  if (held_) {
    held_ = false;
    platform_->releaseClaim();
  }
}

}  // namespace libtrq::sim
