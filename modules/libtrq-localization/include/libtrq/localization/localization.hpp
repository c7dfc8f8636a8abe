#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libtrq/foundation/pose.hpp"
#include "libtrq/localization/particle.hpp"
#include "libtrq/localization/records.hpp"
#include "libtrq/map/world_map.hpp"
#include "libtrq/odometry/odometry.hpp"

namespace libtrq::localization {

class PeriodicWorker;

/// Thread-safe particle-filter localization service. A worker thread polls the odometry
/// every tick_period_ms and moves the cloud by the reading's delta; observe() absorbs
/// absolute pose fixes from any thread. Built with autostart = false, the service has no
/// worker until start() and is stepped by tick() instead (simulated time).
class Localization {
 public:
  /// Called on the ticking thread (the worker, or the caller of tick()) when a tick fails:
  /// the odometry's get_pose threw or returned a non-finite reading, or the cloud could not
  /// be updated (out of memory). The tick is skipped, the odometry reference kept, and the
  /// service carries on. Must not throw.
  using TickFailureHandler = std::function<void(std::exception_ptr)>;
  /// Called on the caller's thread of tick() when its tick fails: true means the failure is an
  /// interruption that tick() rethrows to its caller (neither counted nor reported). Must not throw.
  using TickInterruptionTest = std::function<bool(const std::exception_ptr&)>;

  /// Starts the worker unless `autostart` is false. `odometry` may be empty: the service
  /// then never ticks. Throws std::invalid_argument naming the field for a configuration out
  /// of bounds (non-finite or absurd process noise, bad adaptive-size bounds, start zones off
  /// the table or without free area, non-positive range noise). With global_start, the cloud
  /// is drawn over the start zones (or the table's free area) here, and the first tick only
  /// takes the odometry reference.
  explicit Localization(std::shared_ptr<odometry::IOdometry> odometry, LocalizationConfig config = {},
                        std::optional<map::WorldMap> table_map = std::nullopt,
                        TickFailureHandler on_tick_failure = {}, bool autostart = true,
                        TickInterruptionTest is_interruption = {});
  /// Stops and joins the worker (lets it end on its own when called on the worker itself).
  ~Localization();

  Localization(const Localization&) = delete;
  Localization& operator=(const Localization&) = delete;

  foundation::Pose get_pose() const;
  /// Copy of the particle cloud (empty until the first seeding), for inspection and plots.
  std::vector<Particle> particles() const;
  /// At most max_count (>= 1) of them, evenly spread: every ceil(N / max_count)-th particle from
  /// the first, weights as they are. Copies only those, so a recorder can sample a large cloud often.
  std::vector<Particle> particles(std::size_t max_count) const;
  /// Reads the odometry first, then applies the observation: when the read throws, or
  /// returns a non-finite reading (std::domain_error), the cloud has not moved. An observation
  /// with a non-finite value on a measured axis, an absurd sigma or a non-finite sensor reading
  /// is refused first (std::invalid_argument naming the field).
  void observe(const Observation& observation);
  /// Forgets where the robot is: redraws the cloud over the start zones (or the table's free
  /// area), for a program that knows the robot was moved. The odometry reference is kept.
  /// std::logic_error without start zones and without a sized table map.
  void relocalize();
  /// Likewise over the start zone of this name only (std::invalid_argument for an unknown one).
  void relocalize(const std::string& zone);
  /// The estimate with the cloud's covariance, effective sample size and verdicts.
  Confidence confidence() const;
  /// Idempotent; a stopped service resumes with its cloud and odometry reference.
  void start();
  /// Idempotent; returns once the worker has ended. Safe from inside the odometry's
  /// get_pose on the worker, also while another thread is stopping the service.
  void stop();
  /// Like stop(), but waits no longer than `deadline`. Returns false when the worker was
  /// still inside a tick then (an odometry read that never returns); it is left to end on
  /// its own.
  bool stop_before(std::chrono::steady_clock::time_point deadline);
  /// One iteration of the worker's loop body on the calling thread: read the odometry, then
  /// seed the cloud, re-reference after a reset or jump, or predict by the delta. A failing
  /// tick is counted and reported as on the worker. Throws std::logic_error while the worker
  /// runs (two tick sources would interleave) and when called from inside a tick's own
  /// odometry read. Does nothing without an odometry.
  void tick();

  /// Number of ticks that failed (see TickFailureHandler).
  std::uint64_t tick_failure_count() const;
  /// Whether a worker is meant to run (between start() and stop()).
  bool is_running() const;

 private:
  struct State;

  std::shared_ptr<State> state_;            // shared with the worker, which may outlive a self-stop
  std::unique_ptr<PeriodicWorker> worker_;  // declared last: stopped before the state goes
};

}  // namespace libtrq::localization
