#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "libtrq/sim/arena.hpp"
#include "libtrq/sim/mock_platform.hpp"
#include "libtrq/threads/thread_annotations.hpp"

namespace libtrq::sim {

/// The platforms of one arena's robots: robot i's platform serves its motors, analog ports
/// (range sensors see the other robots), odometry, yaw rate and wall contact. Time belongs to the
/// arena: tick() steps every robot and then feeds each platform's tapes; a platform's own tick and
/// auto-tick are refused.
///
/// Locking. An Arena is not thread-safe, while a platform may be read from any thread (a
/// localization worker reads its odometry without the interpreter lock). So every access to an
/// arena that has platforms goes through one table lock: the platforms take it inside their
/// simulator mutex, and a change made on the arena directly takes it through lockFor(). tick()
/// holds every platform's simulator mutex (in robot order) around the step and the tape samples,
/// so a tick is seen entirely or not at all.
///
/// Lifetime. The arena keeps its platforms (one object per robot for as long as the arena lives);
/// a platform refers to its arena weakly and raises std::runtime_error once the arena is gone.
class ArenaPlatforms : public std::enable_shared_from_this<ArenaPlatforms> {
 public:
  /// The table lock held for a change made on the arena directly; empty when nothing is held.
  using TableLock = std::unique_lock<threads::Mutex>;

  /// The platforms of `arena`, made on first use and the same afterwards while the arena lives.
  static std::shared_ptr<ArenaPlatforms> of(const std::shared_ptr<Arena>& arena);
  /// Holds off the platforms of `arena` for a change made on it directly; holds nothing when the
  /// arena has no platforms.
  static TableLock lockFor(const Arena& arena);
  /// Steps `arena` by dt seconds (as Arena::tick) and samples the tapes of its platforms.
  static void tick(Arena& arena, float dt_seconds);
  /// Commands a motor port of robot `index` (as Arena::set_motor_command) through the robot's
  /// platform when it has one, as the hardware layer writes it, so that the platform's motor
  /// commands and tapes show what drives the robot. Throws std::out_of_range for an unknown index.
  static void setMotorCommand(Arena& arena, std::size_t index, std::uint8_t port, std::int32_t signed_percent);

  ArenaPlatforms(const ArenaPlatforms&) = delete;
  ArenaPlatforms& operator=(const ArenaPlatforms&) = delete;

  /// The platform of robot `index`, named after the robot, with its odometry origin where the
  /// robot stands when the platform is made and the motor commands the robot has then. Throws
  /// std::out_of_range for an unknown index.
  std::shared_ptr<MockPlatform> platform(std::size_t index);

  /// The lock every access to the arena takes while it has platforms.
  threads::Mutex& tableMutex() LIBTRQ_RETURN_CAPABILITY(table_mutex_) { return table_mutex_; }

 private:
  explicit ArenaPlatforms(const std::shared_ptr<Arena>& arena);
  std::vector<std::shared_ptr<MockPlatform>> madePlatforms();
  /// The platform of robot `index` when it was made, else null.
  std::shared_ptr<MockPlatform> madePlatform(std::size_t index);

  std::weak_ptr<Arena> arena_;
  // Guards the Arena itself, an object this table neither owns nor holds (its platforms and the
  // bindings reach it through their own references), so no member here can carry the guard:
  // clang's analysis ties a capability to members of the object that holds it, and reaching the
  // arena only through a pointer guarded here would take giving the arena's callers a new way in.
  // Every access takes it: ArenaSeat::withArena, tick, setMotorCommand, platform and lockFor.
  threads::Mutex table_mutex_;
  threads::Mutex platforms_mutex_;
  /// By robot index; null until asked for.
  std::vector<std::shared_ptr<MockPlatform>> platforms_ LIBTRQ_GUARDED_BY(platforms_mutex_);
};

}  // namespace libtrq::sim
