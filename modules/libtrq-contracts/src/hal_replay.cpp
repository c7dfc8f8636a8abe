/*
 * Implements ReplayTap, which replays a recorded list of HAL events in order. Each live call is
 * matched against the event at cursor_. The first mismatch, or a call past the end, is stored as
 * the divergence, and after it nothing matches again. serve answers input calls with recorded
 * values; output checks outgoing calls against the recording value for value; take consumes the
 * next event directly when its call matches. mutex_ guards all of this state.
 */
#include "libtrq/hal/hal_replay.hpp"

#include <algorithm>
#include <cstring>

namespace libtrq::hal::tap {

namespace {

// Inputs carry the call's arguments after their answer: the timeout of a readiness or reset wait,
// the set name of a calibration read.
constexpr std::size_t argumentIndex(HalCall call) {
  // Values before the index are the recorded answer; from the index on they are arguments the live
  // call must repeat. Calls not listed return kEventValues, so their argument range is empty and
  // only call and port are compared.
  switch (call) {
    case HalCall::IMU_READY:
    case HalCall::RESET_CONFIRMATION:
      return 1;
    case HalCall::CALIBRATION_READ:
    case HalCall::CALIBRATION_PRESENT:
      return 4;
    default:
      return kEventValues;
  }
}

bool sameValues(const HalEvent& a, const HalEvent& b, std::size_t from, std::size_t to) {
  // Compares raw bits, so a NaN matches an identical NaN while 0.0 and -0.0 differ.
  return std::memcmp(a.values.data() + from, b.values.data() + from, (to - from) * sizeof(float)) == 0;
}

}  // namespace

ReplayTap::ReplayTap(std::vector<HalEvent> events) : events_(std::move(events)) {}

bool ReplayTap::matchLocked(const HalEvent& event, bool compare_values, HalEvent* recorded) {
  if (divergence_) {
    return false;
  }
  if (cursor_ < events_.size()) {
    const HalEvent& expected = events_[cursor_];
    // For an IMU_READY served input, only values from index 1 are compared, the timeout; value 0,
    // the answer, comes from the recording.
    const std::size_t arguments = argumentIndex(event.call);
    const bool same = expected.call == event.call && expected.port == event.port &&
                      (compare_values ? sameValues(expected, event, 0, kEventValues)
                                      : sameValues(expected, event, arguments, std::max(arguments, kEventValues)));
    if (same) {
      *recorded = expected;
      ++cursor_;
      return true;
    }
    // The mismatch is kept with the cursor position and both events; the cursor does not advance,
    // and the guard above fails every later call.
    divergence_ = Divergence{cursor_, expected, event};
  } else {
    // Past the end of the recording there is no expected event to report.
    divergence_ = Divergence{cursor_, std::nullopt, event};
  }
  return false;
}

bool ReplayTap::serve(HalEvent& event) {
  const std::lock_guard<std::mutex> lock(mutex_);
  HalEvent recorded;
  const HalEvent asked = event;
  if (matchLocked(asked, false, &recorded)) {
    event.values = recorded.values;
    event.time_ns = recorded.time_ns;
  } else {
    // After a divergence each input reads all zeros, yet serve still returns true.
    event.values.fill(0.0F);
  }
  return true;
}

bool ReplayTap::output(const HalEvent& event) {
  const std::lock_guard<std::mutex> lock(mutex_);
  HalEvent recorded;
  matchLocked(event, true, &recorded);
  // Returns false whether or not the output matched; a mismatch shows only through divergence().
  return false;
}

std::size_t ReplayTap::cursor() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return cursor_;
}

// Peeks without consuming; it is empty after a divergence as well as at the end.
std::optional<HalEvent> ReplayTap::next() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (divergence_ || cursor_ >= events_.size()) {
    return std::nullopt;
  }
  return events_[cursor_];
}

std::optional<Divergence> ReplayTap::divergence() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return divergence_;
}

bool ReplayTap::take(HalCall call, HalEvent& out) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Consumes only when the next event has the requested call; a different call just returns false
  // and records no divergence.
  if (divergence_ || cursor_ >= events_.size() || events_[cursor_].call != call) {
    return false;
  }
  out = events_[cursor_++];
  return true;
}

}  // namespace libtrq::hal::tap
