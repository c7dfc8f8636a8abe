#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "libtrq/hal/hal_event.hpp"

namespace libtrq::hal::tap {

/// A bounded queue of events for many writers and one reader, allocated once. A writer never
/// blocks and never allocates: when the queue is full it drops the event and counts the drop.
/// (Per-cell sequence numbers as in D. Vyukov's bounded queue.)
class EventRing {
 public:
  /// `capacity` is rounded up to a power of two, at least 2; throws std::invalid_argument above 2^24.
  explicit EventRing(std::size_t capacity);

  /// Appends `event`; false (and one more drop) when the queue is full. Any thread.
  bool tryPush(const HalEvent& event);
  /// Moves up to `max_events` of the oldest events into `out`; returns how many. One reader only.
  std::size_t drain(HalEvent* out, std::size_t max_events);

  std::size_t capacity() const { return mask_ + 1; }
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  /// Bytes the queue holds on to for its whole life.
  std::size_t memoryBytes() const { return capacity() * sizeof(Cell); }

 private:
  struct Cell {
    std::atomic<std::uint64_t> sequence;
    HalEvent event;
  };

  std::size_t mask_;
  std::unique_ptr<Cell[]> cells_;
  alignas(64) std::atomic<std::uint64_t> enqueue_position_{0};
  alignas(64) std::uint64_t dequeue_position_ = 0;
  alignas(64) std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace libtrq::hal::tap
