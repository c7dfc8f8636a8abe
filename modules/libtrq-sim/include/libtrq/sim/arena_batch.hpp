#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "libtrq/sim/arena.hpp"
#include "libtrq/sim/drive_state.hpp"

namespace libtrq::threads {
class WorkerPool;
}

namespace libtrq::sim {

/// Many independent arenas of the same number of robots (matches) stepped together, split over
/// a few threads. Each arena ends every step bit for bit where the Arena it was copied from
/// would end, given the same commands and tick; the thread count changes nothing but the
/// speed. Calls from several threads take turns.
class ArenaBatch {
 public:
  static constexpr std::size_t kMotorPorts = sim::kMotorPorts;
  static constexpr std::uint16_t kNoReading = kNoSensorReading;  ///< no sensor on that port on that robot
  static constexpr std::int32_t kNoRobot = -1;         ///< no robot contact

  /// Copies each arena (map, robots, their state and sensors). Throws std::invalid_argument
  /// when there are none, when one holds no robot, or when their robot counts differ. threads
  /// counts the calling thread; 0 means one per processor core.
  ArenaBatch(const std::vector<const Arena*>& arenas, unsigned threads = 0);
  ~ArenaBatch();
  ArenaBatch(const ArenaBatch&) = delete;
  ArenaBatch& operator=(const ArenaBatch&) = delete;

  /// Number of arenas.
  std::size_t size() const { return arenas_.size(); }
  std::size_t robotsPerArena() const { return robots_; }
  unsigned threads() const;
  /// Every analog port with a sensor on some robot, ascending: the columns of the readings.
  const std::vector<std::uint8_t>& analogPorts() const { return ports_; }

  /// Output of one step, arrays in arena-major, robot-minor order (row a * K + r).
  struct Outputs {
    float* poses;                  ///< 3 per robot: x cm, y cm, theta rad
    std::uint16_t* readings;       ///< analogPorts().size() per robot, kNoReading where no sensor
    bool* wall_contacts;           ///< 1 per robot
    std::int32_t* robot_contacts;  ///< 1 per robot: the index in its arena, or kNoRobot
  };

  /// For every robot of every arena: the commands of motor ports 0..3 (commands[(a * K + r) * 4
  /// + port], signed percent); then one tick of dt_seconds per arena (nothing moves when dt <= 0)
  /// and every output. A non-finite dt is rejected as Arena::tick rejects it, before anything moves.
  void step(const std::int32_t* commands, float dt_seconds, const Outputs& out);

  /// Current poses, 3 per robot as in step.
  void poses(float* out) const;

  /// Gives robot r of arena a the record records[a * K + r], seeded by (seeds[a], r): arena a
  /// then steps as an Arena given set_imperfections(r, record, seeds[a]) for each robot (an
  /// ideal record makes the robot exact again). Every record is validated first
  /// (std::invalid_argument naming the arena, the robot, the field and the value; nothing changed).
  void setImperfections(const std::vector<Imperfections>& records, const std::vector<std::uint64_t>& seeds);
  /// The record of every robot, arena-major (ideal where none).
  std::vector<Imperfections> imperfections() const;
  /// What every robot's odometry measures, 3 per robot as in step (the true pose where ideal).
  void odometryPoses(float* out) const;

 private:
  void stepArena(std::size_t arena, const std::int32_t* commands, float dt_seconds, const Outputs& out);
  void shareTables();

  std::vector<Arena> arenas_;
  std::size_t robots_ = 0;
  std::vector<std::uint8_t> ports_;
  /// Per arena, robot and column of ports_: a copy of the attached sensor, or none. Copies side
  /// by side rather than pointers into each robot's sensor map: a step reads every one of them.
  std::vector<std::optional<SensorSlot>> slots_;
  std::unique_ptr<threads::WorkerPool> pool_;
  mutable std::mutex mutex_;  // guards the arenas' state
};

}  // namespace libtrq::sim
