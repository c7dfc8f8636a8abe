/*
 * Stamps each event with a recorder-wide sequence number and a time, then pushes it into the ring;
 * when the ring is full the event is lost and the ring counts it as dropped.
 */
#include "libtrq/hal/hal_recorder.hpp"

namespace libtrq::hal::tap {

HalRecorder::HalRecorder(std::size_t capacity_events)
    : start_(std::chrono::steady_clock::now()), ring_(capacity_events) {}

// Shares start_ with another recorder, so the time stamps of both count from the same instant.
HalRecorder::HalRecorder(std::size_t capacity_events, const HalRecorder& same_clock_as)
    : start_(same_clock_as.start_), ring_(capacity_events) {}

void HalRecorder::append(const HalEvent& event) {
  HalEvent stamped = event;
  stamped.sequence = next_sequence_.fetch_add(1, std::memory_order_relaxed);
  const std::int64_t set_time_ns = set_time_ns_.load(std::memory_order_relaxed);
  // A non-negative set_time_ns_ replaces the clock; a negative value means the time is measured as
  // steady-clock time since start_.
  stamped.time_ns = set_time_ns >= 0 ? set_time_ns
                                     : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now() - start_)
                                           .count();
  ring_.tryPush(stamped);
}

}  // namespace libtrq::hal::tap
