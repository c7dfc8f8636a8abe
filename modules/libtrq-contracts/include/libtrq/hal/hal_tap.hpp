#pragma once

#include <atomic>
#include <cstdint>

#include "libtrq/hal/hal_event.hpp"

/// A tap sees every call of the mock driver bundle: a recorder writes them down, a replay answers
/// the inputs from a recording and checks the outputs against it. At most one tap is attached per
/// process; with none, each driver call costs one load and one well-predicted branch more.
namespace libtrq::hal::tap {

class HalTap {
 public:
  virtual ~HalTap() = default;
  /// An input call about to read the platform. True when the tap answers it itself, having filled
  /// event.values; the platform is then not read.
  virtual bool serve(HalEvent& event) = 0;
  /// An input call the platform answered; event.values hold what it gave.
  virtual void input(const HalEvent& event) = 0;
  /// An output call; true when it should still reach the platform.
  virtual bool output(const HalEvent& event) = 0;
};

/// Attaches `tap` to the driver; throws std::logic_error when another one is attached.
void attachTap(HalTap& tap);
/// Detaches `tap` (nothing when it is not the attached one) and returns once no driver call is
/// still using it, so the caller may destroy it. Never call it from inside a tap method.
void detachTap(HalTap& tap);
/// The tap attached now, or nullptr.
const HalTap* attachedTap();

namespace detail {
extern std::atomic<HalTap*> g_tap;
extern std::atomic<std::uint32_t> g_tap_users;
}  // namespace detail

/// The attached tap for the length of one driver call, or empty. detachTap waits for it to go.
class TapUse {
 public:
  TapUse() {
    if (detail::g_tap.load(std::memory_order_relaxed) != nullptr) [[unlikely]] {
      announce();
    }
  }
  ~TapUse() {
    if (announced_) {
      detail::g_tap_users.fetch_sub(1, std::memory_order_release);
    }
  }
  TapUse(const TapUse&) = delete;
  TapUse& operator=(const TapUse&) = delete;

  HalTap* tap() const { return tap_; }

 private:
  void announce() {
    // Count this call first, then look again: detachTap clears the pointer before it waits for
    // the count to reach zero, so a call that still sees the tap here is waited for.
    detail::g_tap_users.fetch_add(1, std::memory_order_seq_cst);
    announced_ = true;
    tap_ = detail::g_tap.load(std::memory_order_seq_cst);
  }

  HalTap* tap_ = nullptr;
  bool announced_ = false;
};

}  // namespace libtrq::hal::tap
