/*
 * Implements EventRing, a bounded ring of HalEvent cells, each with its own sequence number.
 * tryPush may run on several threads at once and claims a slot by compare-exchange on
 * enqueue_position_. drain advances dequeue_position_ without atomics, so only one thread may
 * drain at a time. A cell's sequence equals the position a writer may fill, then that position + 1
 * once the event is written, then position + capacity once drained; each side reads it to know
 * whose turn it is.
 */
#include "libtrq/hal/event_ring.hpp"

#include <stdexcept>
#include <string>

namespace libtrq::hal::tap {

namespace {

// 2^24 events.
constexpr std::size_t kMaxCapacity = std::size_t{1} << 24;

// Rounds up to a power of two, at least 2, so that position & mask_ indexes the array: 0 and 1
// give 2, 5 gives 8, 8 stays 8.
std::size_t roundedCapacity(std::size_t capacity) {
  if (capacity > kMaxCapacity) {
    throw std::invalid_argument("EventRing: capacity must be at most " + std::to_string(kMaxCapacity) +
                                " events, got " + std::to_string(capacity));
  }
  std::size_t rounded = 2;
  while (rounded < capacity) {
    rounded <<= 1U;
  }
  return rounded;
}

}  // namespace

// Cell i starts with sequence i, meaning it is free for the writer at position i on the first lap.
EventRing::EventRing(std::size_t capacity)
    : mask_(roundedCapacity(capacity) - 1), cells_(std::make_unique<Cell[]>(mask_ + 1)) {
  for (std::size_t i = 0; i <= mask_; ++i) {
    cells_[i].sequence.store(i, std::memory_order_relaxed);
  }
}

bool EventRing::tryPush(const HalEvent& event) {
  std::uint64_t position = enqueue_position_.load(std::memory_order_relaxed);
  Cell* cell = nullptr;
  for (;;) {
    cell = &cells_[position & mask_];
    const std::uint64_t sequence = cell->sequence.load(std::memory_order_acquire);
    // Subtracting unsigned and reading the result as signed keeps the sign right even after the
    // 64-bit positions wrap.
    const auto lag = static_cast<std::int64_t>(sequence - position);
    if (lag == 0) {
      // On failure compare_exchange_weak loads the current position into position, and the loop
      // retries at that cell.
      if (enqueue_position_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        break;
      }
    } else if (lag < 0) {
      // The cell still holds an event from one lap ago that the reader has not taken: full.
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    } else {
      // A positive lag means another writer has already taken this position; reload the tail and
      // try again.
      position = enqueue_position_.load(std::memory_order_relaxed);
    }
  }
  cell->event = event;
  // The release store publishes the event copy before drain's acquire load can observe position +
  // 1.
  cell->sequence.store(position + 1, std::memory_order_release);
  return true;
}

std::size_t EventRing::drain(HalEvent* out, std::size_t max_events) {
  std::size_t taken = 0;
  while (taken < max_events) {
    Cell& cell = cells_[dequeue_position_ & mask_];
    // With capacity 4, at position 5 the cell at index 1 must hold sequence 6 to be readable.
    if (cell.sequence.load(std::memory_order_acquire) != dequeue_position_ + 1) {
      break;  // empty, or the next writer has not finished its copy yet
    }
    out[taken++] = cell.event;
    // Marks the cell free for the writer one lap later, at position + capacity.
    cell.sequence.store(dequeue_position_ + mask_ + 1, std::memory_order_release);
    ++dequeue_position_;
  }
  return taken;
}

}  // namespace libtrq::hal::tap
