#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "libtrq/map/world_map.hpp"
#include "libtrq/sim/sim_world.hpp"

namespace libtrq::threads {
class WorkerPool;
}

namespace libtrq::sim {

/// Many independent worlds stepped together, split over a few threads. Each world ends every
/// step bit for bit where a SimWorld with the same state, given the same motor commands and
/// tick, ends; the thread count changes nothing but the speed. Worlds with equal maps share
/// one copy of the map, its walls and their index. Traces are not kept. Calls from several
/// threads take turns.
class SimBatch {
 public:
  static constexpr std::size_t kMotorPorts = sim::kMotorPorts;
  static constexpr std::uint16_t kNoReading = kNoSensorReading;  ///< no sensor on that port in that world

  /// Copies each world's configuration, map, pose, wheel state and attached sensors. threads
  /// counts the calling thread; 0 means one per processor core.
  SimBatch(const std::vector<const SimWorld*>& worlds, unsigned threads = 0);
  ~SimBatch();
  SimBatch(const SimBatch&) = delete;
  SimBatch& operator=(const SimBatch&) = delete;

  std::size_t size() const;
  unsigned threads() const;
  /// Distinct maps among the worlds.
  std::size_t mapCount() const { return scenes_.size(); }
  /// Every analog port with a sensor in some world, ascending: the columns of the readings.
  const std::vector<std::uint8_t>& analogPorts() const { return ports_; }

  /// For every world: the commands of motor ports 0..3 (commands[i * 4 + port], signed
  /// percent), one tick of dt_seconds (nothing moves when dt <= 0), then the pose
  /// (poses[i * 3 + 0..2]: x cm, y cm, theta rad) and the reading of every port of
  /// analogPorts() (readings[i * ports + k], kNoReading where the world has no such sensor).
  /// A non-finite dt is rejected as SimWorld::tick rejects it, before anything moves.
  void step(const std::int32_t* commands, float dt_seconds, float* poses, std::uint16_t* readings);

  /// Poses as x cm, y cm, theta rad per world.
  void poses(float* out) const;
  /// Body yaw rates of the last tick, rad/s.
  void yawRates(float* out) const;
  /// Whether a wall stopped, pushed back or deflected each world in its last tick.
  void wallContacts(bool* out) const;
  /// Teleports every world as SimWorld::set_pose does.
  void setPoses(const float* poses);
  /// Gives world i the record records[i], seeded by (seed, i): it then steps as a SimWorld
  /// given set_imperfections(records[i], seed, i). Validates every record first
  /// (std::invalid_argument naming the world, the field and the value; nothing changed).
  void setImperfections(const std::vector<Imperfections>& records, std::uint64_t seed);
  /// The record of each world (ideal where none).
  std::vector<Imperfections> imperfections() const;
  /// Odometry poses as x cm, y cm, theta rad per world (the true pose where ideal).
  void odometryPoses(float* out) const;

 private:
  struct Scene;  // a map with its walls and their index, shared by the worlds on it
  struct World;  // one robot's state and its sensors by column

  const Scene* sceneFor(std::shared_ptr<const SharedMap> shared);
  void stepWorld(World& world, const std::int32_t* commands, float dt_seconds, float* pose,
                 std::uint16_t* readings) const;

  std::vector<std::unique_ptr<Scene>> scenes_;
  std::vector<World> worlds_;
  std::vector<std::uint8_t> ports_;
  std::unique_ptr<threads::WorkerPool> pool_;
  mutable std::mutex mutex_;  // guards the worlds' state
};

}  // namespace libtrq::sim
