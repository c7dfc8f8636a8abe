#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "libtrq/hal/hal_tap.hpp"

namespace libtrq::hal::tap {

/// The first call of a replayed program that did not match its recording.
struct Divergence {
  std::size_t index = 0;               ///< position in the recording where the calls parted
  std::optional<HalEvent> recorded;    ///< what the recording holds there; empty past its end
  HalEvent replayed;                   ///< the call the program made instead (values of an input unset)
};

/// A tap that plays a recording back: each input call is answered with the next recorded event,
/// each output is compared bit for bit with it and kept from the platform. The first call that
/// differs in kind, port, argument or value ends the replay; later calls get zeros.
class ReplayTap final : public HalTap {
 public:
  explicit ReplayTap(std::vector<HalEvent> events);
  /// Detaches itself first when still attached, to the process or to a platform.
  ~ReplayTap() override {
    detachTap(*this);
    detachPlatformTap(*this);
  }
  ReplayTap(const ReplayTap&) = delete;
  ReplayTap& operator=(const ReplayTap&) = delete;

  bool serve(HalEvent& event) override;
  void input(const HalEvent& /*event*/) override {}
  bool output(const HalEvent& event) override;

  /// Events consumed so far.
  std::size_t cursor() const;
  std::size_t size() const { return events_.size(); }
  /// The next recorded event, or empty at the end or after a divergence.
  std::optional<HalEvent> next() const;
  std::optional<Divergence> divergence() const;
  /// Takes the next event when it is `call` (an event the replaying side serves itself, such as an
  /// observation given between steps); false otherwise.
  bool take(HalCall call, HalEvent& out);

 private:
  /// Checks `event` against the next recorded event; records the divergence when it differs.
  bool matchLocked(const HalEvent& event, bool compare_values, HalEvent* recorded);

  mutable std::mutex mutex_;
  std::vector<HalEvent> events_;
  std::size_t cursor_ = 0;
  std::optional<Divergence> divergence_;
};

}  // namespace libtrq::hal::tap
