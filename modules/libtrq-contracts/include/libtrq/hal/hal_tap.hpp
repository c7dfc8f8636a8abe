#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "libtrq/hal/hal_event.hpp"

/// A tap sees every call of the mock driver bundle: a recorder writes them down, a replay answers
/// the inputs from a recording and checks the outputs against it. At most one tap is attached to
/// the whole process (a recorder); besides it, a tap may be attached to one platform object (a
/// replay, or the recorder of one robot among several), and then sees only the calls that reach
/// that platform: the calls of a thread that made it current, and of the IMU and odometry bridge
/// built there. A platform's own tap comes first.
/// With none attached, each driver call costs two loads and one well-predicted branch more.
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

/// Platform taps attached at once at most.
inline constexpr std::size_t kMaxPlatformTaps = 16;

/// Attaches `tap` to the platform `platform` (a captured platform handle, which the attachment
/// keeps alive): the calls that reach that platform go to `tap`. Throws std::invalid_argument for
/// a null handle (the process-wide platform takes only the process-wide tap), std::logic_error
/// when the platform has a tap already, `tap` is attached already, or kMaxPlatformTaps are.
void attachPlatformTap(std::shared_ptr<void> platform, HalTap& tap);
/// Detaches `tap` from its platform (nothing when it is not attached to one) and returns once no
/// driver call is still using it. Never call it from inside a tap method.
void detachPlatformTap(HalTap& tap);

namespace detail {
extern std::atomic<HalTap*> g_tap;
extern std::atomic<std::uint32_t> g_tap_users;
extern std::atomic<std::uint32_t> g_platform_taps;
/// The tap attached to `platform`, or nullptr; call only while counted in g_tap_users.
HalTap* platformTap(const void* platform);
}  // namespace detail

/// The tap of one driver call for its length, or empty: the tap of the platform the call reaches
/// when it has one, else the process-wide tap. detachTap and detachPlatformTap wait for it to go.
class TapUse {
 public:
  /// The process-wide tap only.
  TapUse() : TapUse([] { return static_cast<const void*>(nullptr); }) {}
  /// `platform()` gives the handle of the platform the call reaches (null: the process-wide one);
  /// it is asked only while a platform tap is attached somewhere.
  template <typename PlatformHandle>
  explicit TapUse(const PlatformHandle& platform) {
    if (detail::g_tap.load(std::memory_order_relaxed) != nullptr ||
        detail::g_platform_taps.load(std::memory_order_relaxed) != 0) [[unlikely]] {
      announce();
      if (detail::g_platform_taps.load(std::memory_order_seq_cst) != 0) {
        if (HalTap* own = detail::platformTap(platform())) {
          tap_ = own;
        }
      }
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
