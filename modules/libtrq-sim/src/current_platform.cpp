#include "libtrq/sim/current_platform.hpp"

#include <stdexcept>
#include <string>

namespace libtrq::sim {

namespace {

// What the open activations of this thread made current (null: the process-wide platform) and
// how many of them are open. Owning the platform here keeps it alive while it is current, even
// when the activation object is dropped without exit().
thread_local std::shared_ptr<MockPlatform> t_current;
thread_local std::uint64_t t_open_spans = 0;

std::string spanName(const MockPlatform& platform) { return "Platform '" + platform.name() + "'.active()"; }

}  // namespace

MockPlatform& currentPlatform() { return t_current ? *t_current : MockPlatform::instance(); }

std::shared_ptr<MockPlatform> processPlatform() {
  return std::shared_ptr<MockPlatform>(&MockPlatform::instance(), [](MockPlatform*) {});
}

std::shared_ptr<MockPlatform> sharedCurrentPlatform() { return t_current ? t_current : processPlatform(); }

PlatformActivation::PlatformActivation(std::shared_ptr<MockPlatform> platform) : platform_(std::move(platform)) {
  if (!platform_) {
    throw std::invalid_argument("PlatformActivation: no platform given");
  }
}

void PlatformActivation::enter() {
  if (depth_ != 0) {
    throw std::logic_error(spanName(*platform_) + ": this block is already open; call active() once per with block");
  }
  outer_ = t_current;
  t_current = platform_;
  depth_ = ++t_open_spans;
  thread_ = std::this_thread::get_id();
}

void PlatformActivation::exit() {
  if (depth_ == 0) {
    throw std::logic_error(spanName(*platform_) + ": exit without a matching enter");
  }
  if (thread_ != std::this_thread::get_id()) {
    throw std::logic_error(spanName(*platform_) + ": a block must close on the thread that opened it");
  }
  const std::uint64_t depth = depth_;
  depth_ = 0;
  if (depth > t_open_spans) {
    // An outer block of this thread closed first and already restored what was current before it.
    outer_.reset();
    throw std::logic_error(spanName(*platform_) + ": an outer block closed before this one");
  }
  t_current = std::move(outer_);
  const bool innermost = depth == t_open_spans;
  t_open_spans = depth - 1;
  if (!innermost) {
    throw std::logic_error(spanName(*platform_) +
                           ": blocks must close innermost first; an inner block was still open (interleaved "
                           "asyncio tasks cannot share a thread's current platform)");
  }
}

}  // namespace libtrq::sim
