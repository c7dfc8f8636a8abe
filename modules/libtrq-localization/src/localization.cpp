#include "libtrq/localization/localization.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cxxabi.h>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <utility>

#include "libtrq/foundation/angle.hpp"
#include "input_checks.hpp"
#include "libtrq/threads/thread_annotations.hpp"
#include "particle_filter.hpp"
#include "periodic_worker.hpp"

namespace libtrq::localization {

namespace {

using foundation::Pose;

constexpr double kTightSpread = ParticleFilter::kTightSpread;

float positionNorm(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

/// The odometry returned to its origin from somewhere else.
bool isReset(const Pose& reading, const Pose& last) {
  const bool at_origin = positionNorm(reading.x, reading.y, reading.z) < 1e-4F && std::fabs(reading.heading) < 1e-4F;
  const bool was_away = positionNorm(last.x, last.y, last.z) > 1e-3F || std::fabs(last.heading) > 1e-3F;
  return at_origin && was_away;
}

/// More than half a metre in one tick: not motion the cloud should follow.
bool isJump(const Pose& reading, const Pose& last) {
  return positionNorm(reading.x - last.x, reading.y - last.y, reading.z - last.z) > 0.5F;
}

/// A NaN reading passes the reset and jump tests and would spread to every particle for
/// good; an infinite one likewise. Such a reading is a failed read.
void requireFinite(const Pose& reading) {
  if (std::isfinite(reading.x) && std::isfinite(reading.y) && std::isfinite(reading.z) &&
      std::isfinite(reading.heading)) {
    return;
  }
  std::ostringstream text;
  text << "odometry reading is not finite: x=" << reading.x << " y=" << reading.y << " z=" << reading.z
       << " heading=" << reading.heading << " (m, rad)";
  throw std::domain_error(text.str());
}

/// The worker waits for a manual tick in progress, but gives up once it is asked to stop:
/// the stop may come from inside that very tick and be joining the worker.
bool lockUnlessStopped(std::unique_lock<std::timed_mutex>& lock, const std::stop_token& stop) {
  if (!stop.stop_possible()) {
    lock.lock();
    return true;
  }
  while (!lock.try_lock_for(std::chrono::milliseconds(5))) {
    if (stop.stop_requested()) {
      return false;
    }
  }
  return true;
}

}  // namespace

struct Localization::State {
  State(std::shared_ptr<odometry::IOdometry> odometry_source, const LocalizationConfig& configuration,
        std::optional<map::WorldMap> table_map, TickFailureHandler failure_handler,
        TickInterruptionTest interruption_test)
      : odometry(std::move(odometry_source)),
        config(configuration),
        on_tick_failure(std::move(failure_handler)),
        is_interruption(std::move(interruption_test)),
        filter(configuration, std::move(table_map)) {
    if (config.global_start) {
      filter.seedGlobal();
    }
  }

  /// One tick; `stop` is the worker's token, or an empty one for tick(). Throws only what
  /// is_interruption picks out on a tick() call; every other failure goes to reportFailure.
  void tick(const std::stop_token& stop);
  void reportFailure(std::exception_ptr failure);
  void follow(const Pose& reading) LIBTRQ_REQUIRES(mutex);

  const std::shared_ptr<odometry::IOdometry> odometry;
  const LocalizationConfig config;
  const TickFailureHandler on_tick_failure;
  const TickInterruptionTest is_interruption;

  // Held for a whole tick, odometry read included, so that ticks of the worker and of tick()
  // never overlap; `ticking_thread` names the holder, to refuse a tick nested in its read.
  std::timed_mutex tick_mutex;
  std::atomic<std::thread::id> ticking_thread;
  std::atomic<std::uint64_t> tick_failures{0};

  mutable libtrq::threads::Mutex mutex;
  Pose last_odometry_pose LIBTRQ_GUARDED_BY(mutex);
  bool has_odometry_reference LIBTRQ_GUARDED_BY(mutex) = false;
  ParticleFilter filter LIBTRQ_GUARDED_BY(mutex);
};

void Localization::State::tick(const std::stop_token& stop) {
  try {
    std::unique_lock serial(tick_mutex, std::defer_lock);
    if (!lockUnlessStopped(serial, stop)) {
      return;
    }
    ticking_thread = std::this_thread::get_id();
    struct ClearOnExit {
      std::atomic<std::thread::id>& id;
      ~ClearOnExit() { id = std::thread::id{}; }
    } clear_on_exit{ticking_thread};
    const Pose reading = odometry->get_pose();  // without the lock: it may take long
    requireFinite(reading);
    const libtrq::threads::MutexLock lock(mutex);
    follow(reading);
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation (an interpreter shutting down) must unwind on
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    if (!stop.stop_possible() && is_interruption && is_interruption(failure)) {
      std::rethrow_exception(failure);  // tick() on the caller's thread: the caller is interrupted
    }
    reportFailure(std::move(failure));
  }
}

void Localization::State::reportFailure(std::exception_ptr failure) {
  tick_failures.fetch_add(1, std::memory_order_relaxed);
  if (!on_tick_failure) {
    return;
  }
  try {
    on_tick_failure(std::move(failure));
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // A handler that throws anyway must not end the worker; the failure is counted.
  }
}

void Localization::State::follow(const Pose& reading) {
  if (!has_odometry_reference) {
    if (!config.global_start) {
      filter.seedCloud(reading, kTightSpread, kTightSpread, kTightSpread);
    }
    last_odometry_pose = reading;
    has_odometry_reference = true;
    return;
  }
  const Pose last = last_odometry_pose;
  if (!isReset(reading, last) && !isJump(reading, last)) {
    filter.predict(Pose{reading.x - last.x, reading.y - last.y, 0.0F, foundation::wrapAngle(reading.heading - last.heading)},
                   last.heading);
  }
  last_odometry_pose = reading;
}

Localization::Localization(std::shared_ptr<odometry::IOdometry> odometry, LocalizationConfig config,
                           std::optional<map::WorldMap> table_map, TickFailureHandler on_tick_failure,
                           bool autostart, TickInterruptionTest is_interruption)
    : state_(std::make_shared<State>(std::move(odometry), config, std::move(table_map), std::move(on_tick_failure),
                                     std::move(is_interruption))),
      worker_(std::make_unique<PeriodicWorker>(std::chrono::milliseconds(config.tick_period_ms),
                                               [state = state_](const std::stop_token& stop) {
                                                 if (state->odometry) {
                                                   state->tick(stop);
                                                 }
                                               })) {
  if (autostart) {
    start();
  }
}

Localization::~Localization() = default;

Pose Localization::get_pose() const {
  const libtrq::threads::MutexLock lock(state_->mutex);
  return state_->filter.estimate();
}

std::vector<Particle> Localization::particles() const {
  const libtrq::threads::MutexLock lock(state_->mutex);
  return state_->filter.particles();
}

std::vector<Particle> Localization::particles(std::size_t max_count) const {
  if (max_count == 0) {
    throw std::invalid_argument("max_count must be at least 1, got 0");
  }
  const libtrq::threads::MutexLock lock(state_->mutex);
  const std::vector<Particle>& cloud = state_->filter.particles();
  // Rounded up, written so that a max_count near the type's limit cannot overflow.
  const std::size_t stride = cloud.size() <= max_count ? 1 : (cloud.size() - 1) / max_count + 1;
  std::vector<Particle> kept;
  kept.reserve(std::min(cloud.size(), max_count));
  for (std::size_t i = 0; i < cloud.size(); i += stride) {
    kept.push_back(cloud[i]);
  }
  return kept;
}

void Localization::observe(const Observation& observation) {
  checkObservation(observation);
  State& s = *state_;
  // Read before touching the cloud: a failed read leaves the service as it was, and an
  // odometry that calls back into this service (get_pose, even observe) finds it unlocked.
  std::optional<Pose> reading;
  if (s.odometry) {
    reading = s.odometry->get_pose();
    requireFinite(*reading);
  }
  const libtrq::threads::MutexLock lock(s.mutex);
  if (!s.has_odometry_reference && !s.config.global_start) {
    s.filter.seedCloud(s.filter.seedPoseFor(observation), kTightSpread, kTightSpread, kTightSpread);
  }
  s.filter.applyObservation(observation);
  if (reading) {
    // Motion between the previous tick and this reading is not applied to the cloud.
    s.last_odometry_pose = *reading;
    s.has_odometry_reference = true;
  }
}

void Localization::relocalize() {
  const libtrq::threads::MutexLock lock(state_->mutex);
  state_->filter.seedGlobal();
}

void Localization::relocalize(const std::string& zone) {
  const libtrq::threads::MutexLock lock(state_->mutex);
  state_->filter.seedGlobal(state_->filter.zoneIndex(zone));
}

Confidence Localization::confidence() const {
  const libtrq::threads::MutexLock lock(state_->mutex);
  return state_->filter.confidence();
}

void Localization::start() { worker_->start(); }

void Localization::stop() { worker_->stop(); }

bool Localization::stop_before(std::chrono::steady_clock::time_point deadline) {
  return worker_->stopBefore(deadline);
}

void Localization::tick() {
  State& s = *state_;
  if (s.ticking_thread.load() == std::this_thread::get_id()) {
    throw std::logic_error("Localization.tick() was called from inside a tick's own odometry read");
  }
  if (worker_->running()) {
    throw std::logic_error(
        "Localization.tick() while the worker thread is running: two tick sources would interleave; call stop() "
        "first, or build the service with autostart=False");
  }
  if (s.odometry) {
    s.tick(std::stop_token{});
  }
}

std::uint64_t Localization::tick_failure_count() const { return state_->tick_failures.load(std::memory_order_relaxed); }

bool Localization::is_running() const { return worker_->running(); }

}  // namespace libtrq::localization
