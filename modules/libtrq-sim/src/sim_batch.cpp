#include "libtrq/sim/sim_batch.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

#include "motor_model.hpp"
#include "sensors.hpp"
#include "wall_collision.hpp"
#include "wall_index.hpp"
#include "world_step.hpp"
#include "worker_pool.hpp"

namespace libtrq::sim {

struct SimBatch::Scene {
  map::WorldMap map;
  WallList walls;
  WallIndex index;
};

struct SimBatch::World {
  RobotConfig robot;
  SimMotorMap motors;
  Pose2D pose;
  DriveState drive;
  bool wall_contact = false;
  const Scene* scene = nullptr;
  std::vector<std::optional<SensorSlot>> sensors;  ///< one per entry of ports_
};

namespace {

unsigned threadCount(unsigned requested) {
  return requested > 0 ? requested : std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace

SimBatch::SimBatch(const std::vector<const SimWorld*>& worlds, unsigned threads)
    : pool_(std::make_unique<WorkerPool>(threadCount(threads))) {
  std::set<std::uint8_t> ports;
  for (const SimWorld* world : worlds) {
    for (const auto& [port, slot] : world->sensors()) {
      ports.insert(port);
    }
  }
  ports_.assign(ports.begin(), ports.end());
  worlds_.reserve(worlds.size());
  for (const SimWorld* source : worlds) {
    World world{source->robot(),          source->motors(), source->pose(), source->drive(),
                source->wall_contact(),   sceneFor(source->map()), {}};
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

const SimBatch::Scene* SimBatch::sceneFor(const map::WorldMap& map) {
  // Worlds made from one template come in runs, so the last scene is the likely match.
  for (auto scene = scenes_.rbegin(); scene != scenes_.rend(); ++scene) {
    if (sameMapBits((*scene)->map, map)) {
      return scene->get();
    }
  }
  auto scene = std::make_unique<Scene>();
  scene->map = map;
  scene->walls = buildWalls(map);
  scene->index = WallIndex(scene->walls);
  scenes_.push_back(std::move(scene));
  return scenes_.back().get();
}

void SimBatch::stepWorld(World& world, const std::int32_t* commands, float dt_seconds, float* pose,
                         std::uint16_t* readings) const {
  for (std::uint8_t port = 0; port < kMotorPorts; ++port) {
    setMotorTarget(world.drive, world.motors, port, commands[port]);
  }
  const Scene& scene = *world.scene;
  const RobotOnTable table{world.robot, world.motors, scene.map, scene.walls,
                           scene.index.active() ? &scene.index : nullptr};
  if (dt_seconds > 0.0F) {
    const TickMotion motion = advanceRobot(world.drive, world.pose, dt_seconds, table);
    world.pose = motion.pose;
    world.wall_contact = motion.wall_contact;
  }
  pose[0] = world.pose.x;
  pose[1] = world.pose.y;
  pose[2] = world.pose.theta;
  for (std::size_t k = 0; k < ports_.size(); ++k) {
    const std::optional<SensorSlot>& slot = world.sensors[k];
    readings[k] = slot ? slotReading(*slot, world.pose, table).value_or(kNoReading) : kNoReading;
  }
}

void SimBatch::step(const std::int32_t* commands, float dt_seconds, float* poses, std::uint16_t* readings) {
  rejectNonFiniteTimeStep(dt_seconds, "SimBatch.step");
  const std::lock_guard lock(mutex_);
  const std::size_t columns = ports_.size();
  pool_->run(worlds_.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      stepWorld(worlds_[i], commands + i * kMotorPorts, dt_seconds, poses + i * 3, readings + i * columns);
    }
  });
}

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

void SimBatch::setPoses(const float* poses) {
  const std::lock_guard lock(mutex_);
  for (World& world : worlds_) {
    world.pose = Pose2D(poses[0], poses[1], poses[2]);
    world.wall_contact = false;
    poses += 3;
  }
}

}  // namespace libtrq::sim
