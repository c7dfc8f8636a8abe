#include "libtrq/localization/localization.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cxxabi.h>
#include <stdexcept>
#include <stop_token>
#include <utility>

#include "libtrq/localization/angle.hpp"
#include "libtrq/localization/particle_filter.hpp"

namespace libtrq::localization {

namespace {

using Clock = std::chrono::steady_clock;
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

}  // namespace

struct Localization::State {
  State(std::shared_ptr<odometry::IOdometry> odometry_source, const LocalizationConfig& configuration,
        std::optional<map::WorldMap> table_map, TickFailureHandler failure_handler)
      : odometry(std::move(odometry_source)),
        config(configuration),
        on_tick_failure(std::move(failure_handler)),
        filter(configuration, std::move(table_map)) {}

  void tickLoop(const std::stop_token& stop);
  /// One tick; ticks of the worker and of tick() never overlap.
  void tick();
  void follow(const Pose& reading);
  bool sleepUntil(Clock::time_point deadline, const std::stop_token& stop);

  const std::shared_ptr<odometry::IOdometry> odometry;
  const LocalizationConfig config;
  const TickFailureHandler on_tick_failure;

  // Held for a whole tick, odometry read included, so that a worker started during a manual
  // tick waits for it; `ticking_thread` names the holder to refuse a tick nested in its read.
  std::mutex tick_mutex;
  std::atomic<std::thread::id> ticking_thread;

  mutable std::mutex mutex;  // guards everything below
  Pose last_odometry_pose;
  bool has_odometry_reference = false;
  ParticleFilter filter;

  std::atomic<bool> running{false};
  std::atomic<std::uint64_t> tick_failures{0};
  std::mutex sleep_mutex;
  std::condition_variable_any wake;
};

void Localization::State::tickLoop(const std::stop_token& stop) {
  Clock::time_point deadline = Clock::now();
  const auto period = std::chrono::milliseconds(config.tick_period_ms);
  while (!stop.stop_requested()) {
    if (odometry) {
      tick();
    }
    deadline = std::max(deadline + period, Clock::now());
    if (!sleepUntil(deadline, stop)) {
      return;
    }
  }
}

bool Localization::State::sleepUntil(Clock::time_point deadline, const std::stop_token& stop) {
  std::unique_lock lock(sleep_mutex);
  // Wakes early on stop, so stop() does not wait out a long period.
  return !wake.wait_until(lock, stop, deadline, [] { return false; }) && !stop.stop_requested();
}

void Localization::State::tick() {
  std::lock_guard serial(tick_mutex);
  ticking_thread = std::this_thread::get_id();
  struct ClearOnExit {
    std::atomic<std::thread::id>& id;
    ~ClearOnExit() { id = std::thread::id{}; }
  } clear_on_exit{ticking_thread};
  Pose reading;
  try {
    reading = odometry->get_pose();
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation (an interpreter shutting down) must unwind on
  } catch (...) {
    tick_failures.fetch_add(1, std::memory_order_relaxed);
    if (on_tick_failure) {
      on_tick_failure(std::current_exception());
    }
    return;
  }
  std::lock_guard lock(mutex);
  follow(reading);
}

void Localization::State::follow(const Pose& reading) {
  if (!has_odometry_reference) {
    last_odometry_pose = reading;
    filter.seedCloud(reading, kTightSpread, kTightSpread, kTightSpread);
    has_odometry_reference = true;
    return;
  }
  const Pose last = last_odometry_pose;
  last_odometry_pose = reading;
  if (isReset(reading, last) || isJump(reading, last)) {
    return;
  }
  filter.predict(Pose{reading.x - last.x, reading.y - last.y, 0.0F, wrapAngle(reading.heading - last.heading)});
}

Localization::Localization(std::shared_ptr<odometry::IOdometry> odometry, LocalizationConfig config,
                           std::optional<map::WorldMap> table_map, TickFailureHandler on_tick_failure,
                           bool autostart)
    : state_(std::make_shared<State>(std::move(odometry), config, std::move(table_map), std::move(on_tick_failure))) {
  if (autostart) {
    start();
  }
}

Localization::~Localization() { stop(); }

Pose Localization::get_pose() const {
  std::lock_guard lock(state_->mutex);
  return state_->filter.estimate();
}

std::vector<Particle> Localization::particles() const {
  std::lock_guard lock(state_->mutex);
  return state_->filter.particles();
}

void Localization::observe(const Observation& observation) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (!s.has_odometry_reference) {
    s.filter.seedCloud(observation.pose, kTightSpread, kTightSpread, kTightSpread);
  }
  s.filter.applyObservation(observation);
  if (s.odometry) {
    s.last_odometry_pose = s.odometry->get_pose();
    s.has_odometry_reference = true;
  }
}

void Localization::start() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  bool expected = false;
  if (!state_->running.compare_exchange_strong(expected, true)) {
    return;
  }
  try {
    worker_ = std::jthread([state = state_](const std::stop_token& stop) { state->tickLoop(stop); });
  } catch (...) {
    state_->running = false;  // a failed start leaves the service stopped, so start may be retried
    throw;
  }
}

void Localization::stop() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  bool expected = true;
  if (!state_->running.compare_exchange_strong(expected, false) || !worker_.joinable()) {
    return;
  }
  worker_.request_stop();
  if (worker_.get_id() == std::this_thread::get_id()) {
    // Stopped from inside a tick (an odometry callback): the worker ends after this tick
    // and keeps the state alive until then.
    worker_.detach();
  } else {
    worker_.join();
  }
}

void Localization::tick() {
  State& s = *state_;
  if (s.ticking_thread.load() == std::this_thread::get_id()) {
    throw std::logic_error("Localization.tick() was called from inside a tick's own odometry read");
  }
  if (s.running) {
    throw std::logic_error(
        "Localization.tick() while the worker thread is running: two tick sources would interleave; call stop() "
        "first, or build the service with autostart=False");
  }
  if (s.odometry) {
    s.tick();
  }
}

std::uint64_t Localization::tickFailureCount() const { return state_->tick_failures.load(std::memory_order_relaxed); }

bool Localization::isRunning() const { return state_->running.load(); }

}  // namespace libtrq::localization
