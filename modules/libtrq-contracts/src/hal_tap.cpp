#include "libtrq/hal/hal_tap.hpp"

#include <array>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace libtrq::hal::tap {

namespace {

// One platform with its tap. Driver calls read `platform` and `tap` without a lock; attach and
// detach change them under g_slots_mutex, in the order that makes a lock-free reader safe.
struct PlatformTapSlot {
  std::atomic<const void*> platform{nullptr};
  std::atomic<HalTap*> tap{nullptr};
  std::shared_ptr<void> owner;  ///< keeps the platform alive while its tap is attached
};

std::array<PlatformTapSlot, kMaxPlatformTaps> g_slots;
std::mutex g_slots_mutex;

void waitForUsers() {
  while (detail::g_tap_users.load(std::memory_order_seq_cst) != 0) {
    std::this_thread::yield();
  }
}

}  // namespace

namespace detail {
std::atomic<HalTap*> g_tap{nullptr};
std::atomic<std::uint32_t> g_tap_users{0};
std::atomic<std::uint32_t> g_platform_taps{0};

HalTap* platformTap(const void* platform) {
  if (platform == nullptr) {
    return nullptr;
  }
  for (PlatformTapSlot& slot : g_slots) {
    if (slot.platform.load(std::memory_order_seq_cst) == platform) {
      return slot.tap.load(std::memory_order_seq_cst);
    }
  }
  return nullptr;
}
}  // namespace detail

void attachTap(HalTap& tap) {
  HalTap* expected = nullptr;
  if (!detail::g_tap.compare_exchange_strong(expected, &tap, std::memory_order_seq_cst)) {
    throw std::logic_error(expected == &tap ? "this recording or replay is running already"
                                            : "another recording or replay is running in this process; stop it first");
  }
}

void detachTap(HalTap& tap) {
  HalTap* expected = &tap;
  if (!detail::g_tap.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst)) {
    return;
  }
  waitForUsers();
}

const HalTap* attachedTap() { return detail::g_tap.load(std::memory_order_acquire); }

void attachPlatformTap(std::shared_ptr<void> platform, HalTap& tap) {
  if (!platform) {
    throw std::invalid_argument("a replay needs a platform object of its own, not the process-wide platform");
  }
  const std::lock_guard<std::mutex> lock(g_slots_mutex);
  PlatformTapSlot* free_slot = nullptr;
  for (PlatformTapSlot& slot : g_slots) {
    if (slot.tap.load(std::memory_order_relaxed) == &tap) {
      throw std::logic_error("this replay is attached to a platform already");
    }
    if (slot.platform.load(std::memory_order_relaxed) == platform.get()) {
      throw std::logic_error("this platform is served by another replay already");
    }
    if (free_slot == nullptr && slot.tap.load(std::memory_order_relaxed) == nullptr) {
      free_slot = &slot;
    }
  }
  if (free_slot == nullptr) {
    throw std::logic_error("at most " + std::to_string(kMaxPlatformTaps) + " replays run at once in a process");
  }
  // The tap first, then the platform that leads a reader to it.
  free_slot->owner = std::move(platform);
  free_slot->tap.store(&tap, std::memory_order_seq_cst);
  free_slot->platform.store(free_slot->owner.get(), std::memory_order_seq_cst);
  detail::g_platform_taps.fetch_add(1, std::memory_order_seq_cst);
}

void detachPlatformTap(HalTap& tap) {
  std::shared_ptr<void> owner;  // released after the lock, once no call uses the platform
  {
    const std::lock_guard<std::mutex> lock(g_slots_mutex);
    for (PlatformTapSlot& slot : g_slots) {
      if (slot.tap.load(std::memory_order_relaxed) != &tap) {
        continue;
      }
      // Unreachable first; then wait for the calls that may have found it before that.
      slot.platform.store(nullptr, std::memory_order_seq_cst);
      waitForUsers();
      slot.tap.store(nullptr, std::memory_order_seq_cst);
      owner = std::move(slot.owner);
      detail::g_platform_taps.fetch_sub(1, std::memory_order_seq_cst);
      break;
    }
  }
}

}  // namespace libtrq::hal::tap
