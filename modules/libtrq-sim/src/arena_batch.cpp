/*
 * Steps many arenas in parallel, one arena per work item on a WorkerPool, through flat buffers.
 * The constructor copies every arena, so later changes to the caller's arenas do not reach the
 * batch, and it requires each arena to hold the same nonzero number of robots. The union of all
 * sensor ports becomes the reading columns. Row a*robots_+r stands for robot r of arena a in
 * commands, poses, contacts, readings and imperfection records alike. A mutex serializes step with
 * the readers and with setImperfections.
 */
#include "libtrq/sim/arena_batch.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "libtrq/sim/sim_world.hpp"
#include "libtrq/threads/worker_pool.hpp"

namespace libtrq::sim {

namespace {

// 0 asks for the hardware thread count, kept at least 1 because hardware_concurrency may report 0.
unsigned threadCount(unsigned requested) {
  return requested > 0 ? requested : std::max(1U, std::thread::hardware_concurrency());
}

// The loop checks arena 0 again, and that check is what rejects an empty first arena.
std::size_t commonRobotCount(const std::vector<const Arena*>& arenas) {
  if (arenas.empty()) {
    throw std::invalid_argument("ArenaBatch: needs at least one arena");
  }
  const std::size_t robots = arenas.front()->size();
  for (std::size_t a = 0; a < arenas.size(); ++a) {
    if (arenas[a]->size() == 0 || arenas[a]->size() != robots) {
      throw std::invalid_argument("ArenaBatch: every arena needs the same number of robots, at least one; arena " +
                                  std::to_string(a) + " has " + std::to_string(arenas[a]->size()) +
                                  " and arena 0 has " + std::to_string(robots));
    }
  }
  return robots;
}

}  // namespace

// Ports go through a sorted set, so the columns run in ascending port order and a port used by
// several robots becomes one column. For example, robots with ports {2} and {0, 2} give columns
// [0, 2], and the first robot's row holds nothing in column 0.
ArenaBatch::ArenaBatch(const std::vector<const Arena*>& arenas, unsigned threads)
    : robots_(commonRobotCount(arenas)), pool_(std::make_unique<threads::WorkerPool>(threadCount(threads))) {
  std::set<std::uint8_t> ports;
  arenas_.reserve(arenas.size());
  for (const Arena* arena : arenas) {
    arenas_.push_back(*arena);
    for (std::size_t r = 0; r < arena->size(); ++r) {
      for (const auto& [port, slot] : arena->robot(r).sensors) {
        ports.insert(port);
      }
    }
  }
  ports_.assign(ports.begin(), ports.end());
  // Runs once every copy is in arenas_, since it compares arenas and keeps pointers into that
  // vector.
  shareTables();
  // slots_ is filled once, from the copies, so the columns and the sensors they read stay fixed
  // for the batch's life.
  for (const Arena& arena : arenas_) {
    for (std::size_t r = 0; r < robots_; ++r) {
      const std::map<std::uint8_t, SensorSlot>& sensors = arena.robot(r).sensors;
      for (const std::uint8_t port : ports_) {
        const auto found = sensors.find(port);
        slots_.push_back(found == sensors.end() ? std::nullopt : std::optional(found->second));
      }
    }
  }
}

ArenaBatch::~ArenaBatch() = default;

void ArenaBatch::shareTables() {
  // One copy of each distinct table for the whole batch: a thousand matches on one table then
  // read one wall index that stays in the cache, instead of a thousand. Matches made from one
  // template come in runs, so the latest distinct table is the likely match.
  std::vector<const Arena*> distinct;
  // share_table_with returns true once it has adopted an earlier arena's scene, so only an arena
  // whose map matches none of the distinct ones seen so far is added.
  for (Arena& arena : arenas_) {
    const auto same = std::find_if(distinct.rbegin(), distinct.rend(),
                                   [&](const Arena* seen) { return arena.share_table_with(*seen); });
    if (same == distinct.rend()) {
      distinct.push_back(&arena);
    }
  }
}

unsigned ArenaBatch::threads() const { return pool_->threads(); }

// Runs on a worker thread and touches only arena a and its rows a*robots_ through
// a*robots_+robots_-1, so separate work items never write the same memory. Commands take
// kMotorPorts entries per row: with 2 robots per arena, robot 1 of arena 1 is row 3 and reads from
// commands[3*kMotorPorts].
void ArenaBatch::stepArena(std::size_t a, const std::int32_t* commands, float dt_seconds, const Outputs& out) {
  Arena& arena = arenas_[a];
  const std::size_t first = a * robots_;
  for (std::size_t r = 0; r < robots_; ++r) {
    for (std::uint8_t port = 0; port < kMotorPorts; ++port) {
      arena.set_motor_command(r, port, commands[(first + r) * kMotorPorts + port]);
    }
  }
  arena.tick(dt_seconds);
  const std::size_t columns = ports_.size();
  for (std::size_t r = 0; r < robots_; ++r) {
    const std::size_t row = first + r;
    const ArenaRobot& robot = arena.robot(r);
    out.poses[row * 3 + 0] = robot.pose.x;
    out.poses[row * 3 + 1] = robot.pose.y;
    out.poses[row * 3 + 2] = robot.pose.theta;
    out.wall_contacts[row] = robot.wall_contact;
    // kNoRobot when nothing blocked the robot; otherwise the lowest index among the robots it
    // touched.
    out.robot_contacts[row] = robot.robot_contact ? static_cast<std::int32_t>(*robot.robot_contact) : kNoRobot;
    for (std::size_t k = 0; k < columns; ++k) {
      const std::optional<SensorSlot>& slot = slots_[row * columns + k];
      // A column with no sensor and a sensor that yields no reading both write kNoReading.
      out.readings[row * columns + k] = slot ? arena.read_sensor(r, *slot).value_or(kNoReading) : kNoReading;
    }
  }
}

// dt is checked before locking, so a bad step throws before any arena changes. The pool splits the
// arena indices into ranges, and the lock is held for the whole run call.
void ArenaBatch::step(const std::int32_t* commands, float dt_seconds, const Outputs& out) {
  rejectNonFiniteTimeStep(dt_seconds, "ArenaBatch.step");
  const std::lock_guard lock(mutex_);
  pool_->run(arenas_.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t a = begin; a < end; ++a) {
      stepArena(a, commands, dt_seconds, out);
    }
  });
}

namespace {

// Moves out past the three floats it wrote, so consecutive calls fill consecutive rows.
void writePose(const Pose2D& pose, float*& out) {
  *out++ = pose.x;
  *out++ = pose.y;
  *out++ = pose.theta;
}

}  // namespace

// out needs three floats per robot, in the same row order that step uses.
void ArenaBatch::poses(float* out) const {
  const std::lock_guard lock(mutex_);
  for (const Arena& arena : arenas_) {
    for (std::size_t r = 0; r < arena.size(); ++r) {
      writePose(arena.robot(r).pose, out);
    }
  }
}

// The counts and every record are checked before taking the lock and before any change, so a bad
// record leaves every robot as it was; the error names the arena as row/robots_ and the robot as
// row%robots_. Each arena gets one seed, which its robots share, and the arena's set_imperfections
// also receives each robot's index.
void ArenaBatch::setImperfections(const std::vector<Imperfections>& records, const std::vector<std::uint64_t>& seeds) {
  const std::string where = "ArenaBatch.set_imperfections: ";
  if (records.size() != arenas_.size() * robots_ || seeds.size() != arenas_.size()) {
    throw std::invalid_argument(where + std::to_string(records.size()) + " records and " +
                                std::to_string(seeds.size()) + " seeds for " + std::to_string(arenas_.size()) +
                                " arenas of " + std::to_string(robots_) + " robots");
  }
  for (std::size_t row = 0; row < records.size(); ++row) {
    try {
      records[row].validate();
    } catch (const std::invalid_argument& error) {
      throw std::invalid_argument(where + "arena " + std::to_string(row / robots_) + ", robot " +
                                  std::to_string(row % robots_) + ": " + error.what());
    }
  }
  const std::lock_guard lock(mutex_);
  for (std::size_t row = 0; row < records.size(); ++row) {
    arenas_[row / robots_].set_imperfections(row % robots_, records[row], seeds[row / robots_]);
  }
}

// One record per row, with a default-constructed record for each robot that has no imperfections.
std::vector<Imperfections> ArenaBatch::imperfections() const {
  const std::lock_guard lock(mutex_);
  std::vector<Imperfections> records;
  records.reserve(arenas_.size() * robots_);
  for (const Arena& arena : arenas_) {
    for (std::size_t r = 0; r < robots_; ++r) {
      records.push_back(arena.imperfections(r));
    }
  }
  return records;
}

// Same layout as poses, filled with each robot's odometry estimate instead of its true pose.
void ArenaBatch::odometryPoses(float* out) const {
  const std::lock_guard lock(mutex_);
  for (const Arena& arena : arenas_) {
    for (std::size_t r = 0; r < robots_; ++r) {
      writePose(arena.odometry_pose(r), out);
    }
  }
}

}  // namespace libtrq::sim
