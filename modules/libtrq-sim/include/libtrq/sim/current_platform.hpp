#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "libtrq/sim/mock_platform.hpp"

namespace libtrq::sim {

/// The platform the calling thread's hardware calls reach: the one of the innermost open
/// PlatformActivation on this thread, else MockPlatform::instance(). A thread starts on the
/// process-wide platform. Takes no lock and allocates nothing.
MockPlatform& currentPlatform();

/// The process-wide platform as a shared pointer that owns nothing (it lives as long as the process).
std::shared_ptr<MockPlatform> processPlatform();

/// The current platform as a shared pointer (processPlatform() when no activation is open).
std::shared_ptr<MockPlatform> sharedCurrentPlatform();

/// Makes a platform current on the calling thread from enter() to exit(). Spans nest: each exit
/// restores what was current at its enter. Both calls happen on one thread, innermost span first.
class PlatformActivation {
 public:
  explicit PlatformActivation(std::shared_ptr<MockPlatform> platform);
  PlatformActivation(const PlatformActivation&) = delete;
  PlatformActivation& operator=(const PlatformActivation&) = delete;

  /// Throws std::logic_error when this span is already open.
  void enter();
  /// Restores the platform current before enter(). Throws std::logic_error when the span is not
  /// open, was opened on another thread, or is not the innermost open span of this thread; in the
  /// last case it still restores, so the outer spans close cleanly.
  void exit();

  const std::shared_ptr<MockPlatform>& platform() const { return platform_; }

 private:
  std::shared_ptr<MockPlatform> platform_;
  std::shared_ptr<MockPlatform> outer_;
  std::uint64_t depth_ = 0;  ///< this span's nesting depth on its thread while open, 0 when closed
  std::thread::id thread_;
};

}  // namespace libtrq::sim
