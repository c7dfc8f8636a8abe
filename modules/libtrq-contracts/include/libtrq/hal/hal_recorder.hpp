#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "libtrq/hal/event_ring.hpp"
#include "libtrq/hal/hal_tap.hpp"

namespace libtrq::hal::tap {

/// A tap that stamps every call with the monotonic time since construction and appends it to a
/// bounded ring; a reader thread drains the ring. Never blocks a driver call, never allocates
/// after construction; a full ring drops the call and counts it.
class HalRecorder final : public HalTap {
 public:
  explicit HalRecorder(std::size_t capacity_events);
  /// A recorder whose monotonic clock starts when `same_clock_as`'s did, so that the times of
  /// several robots' recorders compare directly.
  HalRecorder(std::size_t capacity_events, const HalRecorder& same_clock_as);
  /// Detaches itself first when still attached, to the process or to a platform.
  ~HalRecorder() override {
    detachTap(*this);
    detachPlatformTap(*this);
  }
  HalRecorder(const HalRecorder&) = delete;
  HalRecorder& operator=(const HalRecorder&) = delete;

  bool serve(HalEvent& /*event*/) override { return false; }
  void input(const HalEvent& event) override { append(event); }
  bool output(const HalEvent& event) override {
    append(event);
    return true;
  }

  /// Moves up to `max_events` events into `out`, oldest first; one reader at a time.
  std::size_t drain(HalEvent* out, std::size_t max_events) { return ring_.drain(out, max_events); }
  std::uint64_t dropped() const { return ring_.dropped(); }
  /// Calls seen so far, dropped ones included.
  std::uint64_t taped() const { return next_sequence_.load(std::memory_order_relaxed); }
  /// From now on stamps calls with `time_ns` instead of the monotonic clock (a simulated run's
  /// time); a negative value returns to the monotonic clock. Any thread.
  void setTime(std::int64_t time_ns) { set_time_ns_.store(time_ns, std::memory_order_relaxed); }
  std::size_t capacity() const { return ring_.capacity(); }
  std::size_t memoryBytes() const { return ring_.memoryBytes(); }

 private:
  void append(const HalEvent& event);

  std::chrono::steady_clock::time_point start_;
  EventRing ring_;
  std::atomic<std::uint32_t> next_sequence_{0};
  std::atomic<std::int64_t> set_time_ns_{-1};
};

}  // namespace libtrq::hal::tap
