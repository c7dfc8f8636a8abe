#include "libtrq/sim/arena_platforms.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "libtrq/sim/simulated_robot.hpp"

namespace libtrq::sim {

namespace {

// Robot `index` of an arena, as the simulated robot behind a platform. Every access takes the
// table lock and fails with a clear error once the arena is gone.
class ArenaSeat final : public SimulatedRobot {
 public:
  ArenaSeat(std::weak_ptr<Arena> arena, std::weak_ptr<ArenaPlatforms> table, std::size_t index, std::string name)
      : arena_(std::move(arena)), table_(std::move(table)), index_(index), name_(std::move(name)) {}

  void tick(float /*dt_seconds*/) override {
    throw std::logic_error("Platform '" + name_ + "' serves a robot of an arena: tick the arena, not the platform");
  }
  bool ticksAlone() const override { return false; }
  Pose2D pose() const override {
    return withArena([this](Arena& arena) { return arena.robot(index_).pose; });
  }
  float yawRate() const override {
    return withArena([this](Arena& arena) { return arena.robot(index_).drive.yaw_rate_rad_s; });
  }
  bool wallContact() const override {
    return withArena([this](Arena& arena) { return arena.robot(index_).wall_contact; });
  }
  void setMotorCommand(std::uint8_t port, std::int32_t signed_percent) override {
    withArena([&](Arena& arena) { arena.set_motor_command(index_, port, signed_percent); });
  }
  std::optional<std::uint16_t> readAnalog(std::uint8_t port) override {
    return withArena([&](Arena& arena) { return arena.read_analog(index_, port); });
  }
  void attachSensor(const SensorSlot& slot) override {
    withArena([&](Arena& arena) { arena.attach_sensor(index_, slot); });
  }
  Pose2D odometryPose() const override {
    return withArena([this](Arena& arena) { return arena.odometry_pose(index_); });
  }
  float gyroYawRate() const override {
    return withArena([this](Arena& arena) { return arena.gyro_yaw_rate(index_); });
  }
  void setImperfections(const Imperfections& imperfections, std::uint64_t seed, std::uint32_t /*robot_index*/) override {
    // The arena numbers its robots: the seat's index is the robot's.
    withArena([&](Arena& arena) { arena.set_imperfections(index_, imperfections, seed); });
  }

 private:
  template <typename Access>
  std::invoke_result_t<Access, Arena&> withArena(Access&& access) const {
    const std::shared_ptr<ArenaPlatforms> table = table_.lock();
    const std::shared_ptr<Arena> arena = arena_.lock();
    if (!table || !arena) {
      throw std::runtime_error("Platform '" + name_ + "': its arena is gone");
    }
    const threads::MutexLock lock(table->tableMutex());
    return access(*arena);
  }

  std::weak_ptr<Arena> arena_;
  std::weak_ptr<ArenaPlatforms> table_;
  std::size_t index_;
  std::string name_;
};

// The platforms of every living arena that has handed one out, by arena. An entry goes with its
// arena (dropped on the next lookup); the platforms then outlive it only where someone holds them.
struct Registry {
  threads::Mutex mutex;
  std::vector<std::pair<std::weak_ptr<Arena>, std::shared_ptr<ArenaPlatforms>>> entries LIBTRQ_GUARDED_BY(mutex);

  static Registry& instance() {
    static Registry registry;
    return registry;
  }

  // The entry of `arena`, or null; drops the entries of arenas that are gone. Mutex held.
  std::shared_ptr<ArenaPlatforms> findLocked(const Arena& arena) LIBTRQ_REQUIRES(mutex) {
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const auto& entry) { return entry.first.expired(); }),
                  entries.end());
    for (const auto& [owner, platforms] : entries) {
      if (owner.lock().get() == &arena) {
        return platforms;
      }
    }
    return nullptr;
  }

  std::shared_ptr<ArenaPlatforms> find(const Arena& arena) {
    const threads::MutexLock lock(mutex);
    return findLocked(arena);
  }
};

}  // namespace

ArenaPlatforms::ArenaPlatforms(const std::shared_ptr<Arena>& arena) : arena_(arena) {}

std::shared_ptr<ArenaPlatforms> ArenaPlatforms::of(const std::shared_ptr<Arena>& arena) {
  Registry& registry = Registry::instance();
  const threads::MutexLock lock(registry.mutex);
  if (std::shared_ptr<ArenaPlatforms> found = registry.findLocked(*arena)) {
    return found;
  }
  std::shared_ptr<ArenaPlatforms> made(new ArenaPlatforms(arena));
  registry.entries.emplace_back(arena, made);
  return made;
}

ArenaPlatforms::TableLock ArenaPlatforms::lockFor(const Arena& arena) {
  const std::shared_ptr<ArenaPlatforms> platforms = Registry::instance().find(arena);
  // The registry keeps the entry, and with it the mutex, while the arena lives.
  return platforms ? TableLock(platforms->table_mutex_) : TableLock();
}

void ArenaPlatforms::tick(Arena& arena, float dt_seconds) {
  const std::shared_ptr<ArenaPlatforms> table = Registry::instance().find(arena);
  if (!table) {
    arena.tick(dt_seconds);
    return;
  }
  const std::vector<std::shared_ptr<MockPlatform>> platforms = table->madePlatforms();
  std::vector<MockPlatform::SimulatorLock> held;
  held.reserve(platforms.size());
  for (const std::shared_ptr<MockPlatform>& platform : platforms) {
    held.push_back(platform->lockSimulator());
  }
  {
    const threads::MutexLock lock(table->table_mutex_);
    arena.tick(dt_seconds);
  }
  for (const std::shared_ptr<MockPlatform>& platform : platforms) {
    platform->recordExternalTick();
  }
}

void ArenaPlatforms::setMotorCommand(Arena& arena, std::size_t index, std::uint8_t port, std::int32_t signed_percent) {
  const std::shared_ptr<ArenaPlatforms> table = Registry::instance().find(arena);
  const std::shared_ptr<MockPlatform> platform = table ? table->madePlatform(index) : nullptr;
  if (platform) {
    // One source of the robot's command: the platform's device table, which passes it on to the arena.
    platform->setMotorPercent(port, signed_percent);
    return;
  }
  const TableLock held = table ? TableLock(table->table_mutex_) : TableLock();
  arena.set_motor_command(index, port, signed_percent);
}

std::shared_ptr<MockPlatform> ArenaPlatforms::platform(std::size_t index) {
  const std::shared_ptr<Arena> arena = arena_.lock();
  if (!arena) {
    throw std::runtime_error("ArenaPlatforms: the arena is gone");
  }
  const threads::MutexLock lock(platforms_mutex_);
  if (index < platforms_.size() && platforms_[index]) {
    return platforms_[index];
  }
  Pose2D start;
  std::string name;
  std::array<std::int32_t, kMotorPorts> commands{};
  {
    const threads::MutexLock table_lock(table_mutex_);
    const ArenaRobot& robot = arena->robot(index);  // throws for an unknown index
    start = robot.pose;
    name = robot.name;
    commands = robot.motor_percent;
  }
  auto made = std::make_shared<MockPlatform>(name);
  made->attachRobot(std::make_unique<ArenaSeat>(arena, weak_from_this(), index, name), start);
  for (std::uint8_t port = 0; port < kMotorPorts; ++port) {
    if (commands[port] != 0) {  // what the arena was told before the platform existed
      made->setMotorPercent(port, commands[port]);
    }
  }
  platforms_.resize(std::max(platforms_.size(), index + 1));
  platforms_[index] = made;
  return made;
}

std::shared_ptr<MockPlatform> ArenaPlatforms::madePlatform(std::size_t index) {
  const threads::MutexLock lock(platforms_mutex_);
  return index < platforms_.size() ? platforms_[index] : nullptr;
}

std::vector<std::shared_ptr<MockPlatform>> ArenaPlatforms::madePlatforms() {
  const threads::MutexLock lock(platforms_mutex_);
  std::vector<std::shared_ptr<MockPlatform>> made;
  for (const std::shared_ptr<MockPlatform>& platform : platforms_) {
    if (platform) {
      made.push_back(platform);
    }
  }
  return made;
}

}  // namespace libtrq::sim
