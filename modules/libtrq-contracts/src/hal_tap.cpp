#include "libtrq/hal/hal_tap.hpp"

#include <stdexcept>
#include <thread>

namespace libtrq::hal::tap {

namespace detail {
std::atomic<HalTap*> g_tap{nullptr};
std::atomic<std::uint32_t> g_tap_users{0};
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
  while (detail::g_tap_users.load(std::memory_order_seq_cst) != 0) {
    std::this_thread::yield();
  }
}

const HalTap* attachedTap() { return detail::g_tap.load(std::memory_order_acquire); }

}  // namespace libtrq::hal::tap
