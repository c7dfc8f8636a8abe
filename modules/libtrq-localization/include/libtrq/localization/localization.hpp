#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "libtrq/foundation/pose.hpp"
#include "libtrq/localization/particle.hpp"
#include "libtrq/localization/records.hpp"
#include "libtrq/map/world_map.hpp"
#include "libtrq/odometry/odometry.hpp"

namespace libtrq::localization {

/// Thread-safe particle-filter localization service. A worker thread polls the odometry
/// every tick_period_ms and moves the cloud by the reading's delta; observe() absorbs
/// absolute pose fixes from any thread. Built with autostart = false, the service has no
/// worker until start() and is stepped by tick() instead (simulated time).
class Localization {
 public:
  /// Called on the ticking thread (the worker, or the caller of tick()) when the odometry's
  /// get_pose throws during a tick; the tick is skipped and the service carries on. Must not
  /// throw.
  using TickFailureHandler = std::function<void(std::exception_ptr)>;

  /// Starts the worker unless `autostart` is false. `odometry` may be empty: the service
  /// then never ticks.
  explicit Localization(std::shared_ptr<odometry::IOdometry> odometry, LocalizationConfig config = {},
                        std::optional<map::WorldMap> table_map = std::nullopt,
                        TickFailureHandler on_tick_failure = {}, bool autostart = true);
  /// Stops and joins the worker (detaches it when called on the worker itself).
  ~Localization();

  Localization(const Localization&) = delete;
  Localization& operator=(const Localization&) = delete;

  foundation::Pose get_pose() const;
  /// Copy of the particle cloud (empty until the first seeding), for inspection and plots.
  std::vector<Particle> particles() const;
  void observe(const Observation& observation);
  /// Idempotent; a stopped service resumes with its cloud and odometry reference.
  void start();
  /// Idempotent; returns once the worker has ended.
  void stop();
  /// One iteration of the worker's loop body on the calling thread: read the odometry, then
  /// seed the cloud, re-reference after a reset or jump, or predict by the delta. A failing
  /// read is counted and reported as on the worker. Throws std::logic_error while the worker
  /// runs (two tick sources would interleave) and when called from inside a tick's own
  /// odometry read. Does nothing without an odometry.
  void tick();

  /// Number of ticks skipped because the odometry threw.
  std::uint64_t tickFailureCount() const;
  /// Whether a worker is meant to run (between start() and stop()).
  bool isRunning() const;

 private:
  struct State;

  std::shared_ptr<State> state_;  // shared with the worker, which may outlive a self-stop
  std::mutex lifecycle_mutex_;    // serialises start and stop
  std::jthread worker_;
};

}  // namespace libtrq::localization
