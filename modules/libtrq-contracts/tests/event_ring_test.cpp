/*
 * Checks the EventRing contract through its public calls: capacity rounding and its upper limit,
 * first-in first-out order as positions wrap around, refusal and counting of pushes into a full
 * ring, and several writers with one reader. Helpers build events whose sequence field carries a
 * number, and empty a ring into a list of those numbers, so each test compares plain numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "libtrq/hal/event_ring.hpp"

using namespace libtrq::hal::tap;

namespace {

// The number goes into both sequence and values[0]; these tests read back only sequence.
HalEvent eventNumbered(std::uint32_t n) {
  HalEvent event;
  event.sequence = n;
  event.values[0] = static_cast<float>(n);
  return event;
}

// Drains again and again until a drain returns 0, so it collects everything still queued even if
// one call hands back fewer events than the buffer holds.
std::vector<std::uint32_t> drainAll(EventRing& ring) {
  std::vector<HalEvent> buffer(ring.capacity());
  std::vector<std::uint32_t> sequences;
  std::size_t taken = 0;
  while ((taken = ring.drain(buffer.data(), buffer.size())) > 0) {
    for (std::size_t i = 0; i < taken; ++i) {
      sequences.push_back(buffer[i].sequence);
    }
  }
  return sequences;
}

// Sizes round up to a power of two with a floor of 2 (0 gives 2, 5 gives 8, 8 stays 8).
// memoryBytes is the capacity times 48 bytes per slot, and a request above 2^24 throws.
TEST(EventRingTest, CapacityRoundsUpToAPowerOfTwoAndRefusesHugeOnes) {
  EXPECT_EQ(EventRing(0).capacity(), 2U);
  EXPECT_EQ(EventRing(5).capacity(), 8U);
  EXPECT_EQ(EventRing(8).capacity(), 8U);
  EXPECT_EQ(EventRing(8).memoryBytes(), 8U * 48U);
  EXPECT_THROW(EventRing((std::size_t{1} << 24) + 1), std::invalid_argument);
}

// Each lap pushes three events and then drains fully, on a ring of 4. Over 10 laps the positions
// pass the end of the storage many times, so reading back 0..29 in order shows that wrap-around
// keeps order.
TEST(EventRingTest, KeepsOrderAcrossManyLapsAndCountsDropsWhenFull) {
  EventRing ring(4);
  std::uint32_t next = 0;
  std::vector<std::uint32_t> seen;
  for (int lap = 0; lap < 10; ++lap) {
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(ring.tryPush(eventNumbered(next++)));
    }
    const auto drained = drainAll(ring);
    seen.insert(seen.end(), drained.begin(), drained.end());
  }
  ASSERT_EQ(seen.size(), 30U);
  for (std::uint32_t i = 0; i < 30; ++i) {
    EXPECT_EQ(seen[i], i);
  }
  EXPECT_EQ(ring.dropped(), 0U);

  // On an empty ring of 4, pushes 0 to 3 succeed and pushes 4 to 6 are refused. dropped reaches 3
  // and the drain yields only the first four, so a full ring keeps its old events and rejects new
  // ones.
  for (std::uint32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(ring.tryPush(eventNumbered(100 + i)), i < 4) << i;
  }
  EXPECT_EQ(ring.dropped(), 3U);
  EXPECT_EQ(drainAll(ring), (std::vector<std::uint32_t>{100, 101, 102, 103}));
  EXPECT_TRUE(ring.tryPush(eventNumbered(200)));  // room again after the drain
  EXPECT_EQ(drainAll(ring), (std::vector<std::uint32_t>{200}));
}

// Each writer counts only the pushes that returned true, in its own slot of accepted, so no two
// threads write the same counter.
TEST(EventRingTest, ManyWritersAndOneReaderLoseNothingTheyWerentToldAbout) {
  constexpr std::uint32_t kWriters = 4;
  constexpr std::uint32_t kPerWriter = 20000;
  EventRing ring(256);
  std::vector<std::uint32_t> accepted(kWriters, 0);
  std::vector<std::thread> writers;
  std::atomic<bool> done{false};
  for (std::uint32_t w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (std::uint32_t i = 0; i < kPerWriter; ++i) {
        accepted[w] += ring.tryPush(eventNumbered(w * kPerWriter + i)) ? 1 : 0;
      }
    });
  }
  std::vector<std::uint32_t> seen;
  std::thread reader([&] {
    std::vector<HalEvent> buffer(64);
    // The reader polls until the writers are joined; whatever is still queued then is collected by
    // drainAll below.
    while (!done.load()) {
      const std::size_t taken = ring.drain(buffer.data(), buffer.size());
      for (std::size_t i = 0; i < taken; ++i) {
        seen.push_back(buffer[i].sequence);
      }
    }
  });
  for (auto& writer : writers) {
    writer.join();
  }
  done.store(true);
  reader.join();
  const auto rest = drainAll(ring);
  seen.insert(seen.end(), rest.begin(), rest.end());

  std::uint32_t accepted_total = 0;
  for (const std::uint32_t n : accepted) {
    accepted_total += n;
  }
  EXPECT_EQ(seen.size(), accepted_total);
  // Every push is either accepted, and then seen exactly once, or counted by dropped.
  EXPECT_EQ(accepted_total + ring.dropped(), kWriters * kPerWriter);
  // Each writer's own events come out in the order it wrote them, none twice.
  for (std::uint32_t w = 0; w < kWriters; ++w) {
    std::vector<std::uint32_t> own;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(own),
                 [&](std::uint32_t s) { return s / kPerWriter == w; });
    EXPECT_TRUE(std::is_sorted(own.begin(), own.end()));
    EXPECT_EQ(std::adjacent_find(own.begin(), own.end()), own.end());
  }
}

}  // namespace
