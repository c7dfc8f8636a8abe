/*
 * Steps many robot worlds together, each copied from a SimWorld when the batch is built, so
 * stepping the batch never touches the source worlds. The constructor collects the union of every
 * world's analog ports into the sorted `ports_`; each world keeps one optional sensor slot per
 * entry, so readings form a table with one column per port. Worlds whose maps match share one
 * Scene, owned by `scenes_`. `step` takes and fills flat arrays, with `kMotorPorts` commands, 3
 * pose floats and `ports_.size()` readings per world. `mutex_` serialises `step`, the accessors
 * and the setters.
 */
#include "libtrq/sim/sim_batch.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "libtrq/threads/worker_pool.hpp"
#include "imperfect_robot.hpp"
#include "motor_model.hpp"
#include "sensors.hpp"
#include "shared_map.hpp"
#include "wall_collision.hpp"
#include "wall_index.hpp"
#include "world_step.hpp"

namespace libtrq::sim {

// Worlds point at a Scene by raw pointer; each Scene lives on the heap behind a unique_ptr in
// `scenes_`, so that pointer stays valid while `scenes_` grows.
struct SimBatch::Scene {
  std::shared_ptr<const SharedMap> shared;
};

// The state of one source SimWorld, copied at construction.
struct SimBatch::World {
  RobotConfig robot;
  SimMotorMap motors;
  Pose2D pose;
  DriveState drive;
  bool wall_contact = false;
  const Scene* scene = nullptr;
  std::vector<std::optional<SensorSlot>> sensors;  ///< one per entry of ports_
  std::shared_ptr<ImperfectRobot> imperfect;       ///< none while ideal
};

namespace {

/// Worlds worth a thread of their own: a step of fewer runs on the caller alone, since handing
/// it over costs more than the second thread saves. A world-step costs about 1 µs; on a quiet
/// machine a second thread gains nothing at 10 worlds and nearly doubles the rate at 1000
/// (benchmarks/sim/batch_reference_benchmark.cpp). The value 4 is a choice within that range,
/// not a measured optimum.
constexpr std::size_t kMinWorldsPerThread = 4;

// Zero asks for one thread per hardware thread; `hardware_concurrency` may report 0, hence the
// floor of 1.
unsigned threadCount(unsigned requested) {
  return requested > 0 ? requested : std::max(1U, std::thread::hardware_concurrency());
}

// Turns a failure to start the pool's threads into a runtime_error that names the thread count
// asked for.
std::unique_ptr<threads::WorkerPool> startPool(unsigned requested) {
  const unsigned threads = threadCount(requested);
  try {
    return std::make_unique<threads::WorkerPool>(threads);
  } catch (const std::system_error& error) {
    throw std::runtime_error("SimBatch: cannot run with threads=" + std::to_string(threads) + ": " + error.what() +
                             "; ask for fewer threads (threads=1 starts none)");
  }
}

}  // namespace

SimBatch::SimBatch(const std::vector<const SimWorld*>& worlds, unsigned threads)
    : pool_(startPool(threads)) {
  // A std::set sorts and drops duplicates: worlds with ports {3, 1} and {1, 5} give `ports_` = {1,
  // 3, 5}, and the first world's slots become {its 1, its 3, none}.
  std::set<std::uint8_t> ports;
  for (const SimWorld* world : worlds) {
    for (const auto& [port, slot] : world->sensors()) {
      ports.insert(port);
    }
  }
  ports_.assign(ports.begin(), ports.end());
  worlds_.reserve(worlds.size());
  for (const SimWorld* source : worlds) {
    // `shared_map()` first re-shares a map the source edited through `map()`, so the batch sees
    // those edits.
    World world{source->robot(),          source->motors(), source->pose(), source->drive(),
                source->wall_contact(),   sceneFor(source->shared_map()), {}, nullptr};
    // A fresh copy, so stepping the batch leaves the source's imperfection state as it was.
    if (const ImperfectRobot* imperfect = source->imperfect_robot()) {
      world.imperfect = std::make_shared<ImperfectRobot>(*imperfect);
    }
    for (const std::uint8_t port : ports_) {
      const auto found = source->sensors().find(port);
      world.sensors.push_back(found == source->sensors().end() ? std::nullopt : std::optional(found->second));
    }
    worlds_.push_back(std::move(world));
  }
}

SimBatch::~SimBatch() = default;

std::size_t SimBatch::size() const { return worlds_.size(); }

unsigned SimBatch::threads() const { return pool_->threads(); }

// Finds the Scene for a map by pointer or by equal bits, newest first, and creates one on a miss;
// `shared` must not be null.
const SimBatch::Scene* SimBatch::sceneFor(std::shared_ptr<const SharedMap> shared) {
  // Worlds made from one template come in runs, so the last scene is the likely match. Equal
  // maps are mostly one shared value already; the comparison catches the rest.
  for (auto scene = scenes_.rbegin(); scene != scenes_.rend(); ++scene) {
    if ((*scene)->shared == shared || sameMapBits((*scene)->shared->map, shared->map)) {
      return scene->get();
    }
  }
  scenes_.push_back(std::make_unique<Scene>(Scene{std::move(shared)}));
  return scenes_.back().get();
}

// Applies this world's commands, advances it when `dt_seconds` is positive, then writes its pose
// and one reading per port column. A port this world lacks, or a slot with no reading, yields
// `kNoReading`.
void SimBatch::stepWorld(World& world, const std::int32_t* commands, float dt_seconds, float* pose,
                         std::uint16_t* readings) const {
  for (std::uint8_t port = 0; port < kMotorPorts; ++port) {
    setMotorTarget(world.drive, world.motors, port, commands[port]);
  }
  const SharedMap& scene = *world.scene->shared;
  const RobotOnTable table{world.robot, world.motors, scene.map, scene.walls, scene.index.get()};
  // With a zero or negative step the commands still take effect and the pose and readings are
  // still written, but the world does not move.
  if (dt_seconds > 0.0F) {
    const TickMotion motion = world.imperfect ? world.imperfect->advance(world.drive, world.pose, dt_seconds, table)
                                              : advanceRobot(world.drive, world.pose, dt_seconds, table);
    world.pose = motion.pose;
    world.wall_contact = motion.wall_contact;
  }
  pose[0] = world.pose.x;
  pose[1] = world.pose.y;
  pose[2] = world.pose.theta;
  for (std::size_t k = 0; k < ports_.size(); ++k) {
    const std::optional<SensorSlot>& slot = world.sensors[k];
    if (!slot) {
      readings[k] = kNoReading;
    } else {
      readings[k] = (world.imperfect ? world.imperfect->reading(*slot, world.pose, table)
                                     : slotReading(*slot, world.pose, table))
                        .value_or(kNoReading);
    }
  }
}

// `commands` must hold `size() * kMotorPorts` values, `poses` `size() * 3` and `readings` `size()
// * ports_.size()`. With 3 port columns, world 2 writes poses[6..8] and readings[6..8]. Each world
// writes only its own slices, so the chunks need no locking beyond `mutex_`.
void SimBatch::step(const std::int32_t* commands, float dt_seconds, float* poses, std::uint16_t* readings) {
  // A NaN or infinite step throws here, before the lock is taken or any world changes.
  rejectNonFiniteTimeStep(dt_seconds, "SimBatch.step");
  const std::lock_guard lock(mutex_);
  const std::size_t columns = ports_.size();
  // Shrinking chunks: a world slowed by walls or imperfections, or a thread the machine
  // preempts, leaves the other threads the rest instead of holding them up.
  pool_->run(worlds_.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      stepWorld(worlds_[i], commands + i * kMotorPorts, dt_seconds, poses + i * 3, readings + i * columns);
    }
  }, threads::JobShape{kMinWorldsPerThread, 0});
}

// `out` must hold 3 floats per world: x, y, theta.
void SimBatch::poses(float* out) const {
  const std::lock_guard lock(mutex_);
  for (const World& world : worlds_) {
    *out++ = world.pose.x;
    *out++ = world.pose.y;
    *out++ = world.pose.theta;
  }
}

void SimBatch::yawRates(float* out) const {
  const std::lock_guard lock(mutex_);
  for (const World& world : worlds_) {
    *out++ = world.drive.yaw_rate_rad_s;
  }
}

void SimBatch::wallContacts(bool* out) const {
  const std::lock_guard lock(mutex_);
  for (const World& world : worlds_) {
    *out++ = world.wall_contact;
  }
}

// Reads 3 floats per world. Clears wall contact and restarts any imperfection model at the new
// pose; drive state and motor targets are left unchanged.
void SimBatch::setPoses(const float* poses) {
  const std::lock_guard lock(mutex_);
  for (World& world : worlds_) {
    world.pose = Pose2D(poses[0], poses[1], poses[2]);
    world.wall_contact = false;
    if (world.imperfect) {
      world.imperfect->restart(world.pose);
    }
    poses += 3;
  }
}

// Every record is checked before the lock is taken and before any world changes, so one bad record
// leaves the whole batch unchanged.
void SimBatch::setImperfections(const std::vector<Imperfections>& records, std::uint64_t seed) {
  if (records.size() != worlds_.size()) {
    throw std::invalid_argument("SimBatch.set_imperfections: " + std::to_string(records.size()) +
                                " records for " + std::to_string(worlds_.size()) + " worlds");
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    try {
      records[i].validate();
    } catch (const std::invalid_argument& error) {
      throw std::invalid_argument("SimBatch.set_imperfections: world " + std::to_string(i) + ": " + error.what());
    }
  }
  const std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < records.size(); ++i) {
    World& world = worlds_[i];
    // Ideal records drop the model. Other worlds get a new model seeded with `seed` and the
    // world's own index `i`, starting from its current pose.
    world.imperfect = records[i].isIdeal() ? nullptr
                                           : std::make_shared<ImperfectRobot>(records[i], seed,
                                                                              static_cast<std::uint32_t>(i), world.pose);
  }
}

// Ideal worlds report a default-constructed Imperfections.
std::vector<Imperfections> SimBatch::imperfections() const {
  const std::lock_guard lock(mutex_);
  std::vector<Imperfections> records;
  records.reserve(worlds_.size());
  for (const World& world : worlds_) {
    records.push_back(world.imperfect ? world.imperfect->params() : Imperfections{});
  }
  return records;
}

// Ideal worlds report their true pose.
void SimBatch::odometryPoses(float* out) const {
  const std::lock_guard lock(mutex_);
  for (const World& world : worlds_) {
    const Pose2D pose = world.imperfect ? world.imperfect->odometryPose(world.pose) : world.pose;
    *out++ = pose.x;
    *out++ = pose.y;
    *out++ = pose.theta;
  }
}

}  // namespace libtrq::sim
