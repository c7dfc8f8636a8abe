/*
 * Routes each mock HAL call either to the attached platform port or to a tap that records or
 * replays it. attachPlatform and attachPlatformSelection publish process-wide pointers with
 * release stores, which readers load with acquire, so a port filled in before attaching is seen
 * whole; neither pointer is owned. Each call first asks a TapUse whether a tap is attached, for
 * the current platform or for the one a MockImu or MockOdometryBridge captured. An input is then
 * served by the tap, or read live and shown to it; an output is shown to the tap, which can keep
 * it from the platform. Without a tap, the call goes to the selection, the port or a fixed
 * default.
 */
#include "libtrq/hal/mock_driver.hpp"

#include <atomic>
#include <stdexcept>
#include <string>

#include "libtrq/hal/hal_tap.hpp"

namespace libtrq::hal::mock {

namespace {

std::atomic<const MockPlatformPort*> g_platform{nullptr};
std::atomic<const PlatformSelectionPort*> g_selection{nullptr};

const MockPlatformPort* platform() { return g_platform.load(std::memory_order_acquire); }
const PlatformSelectionPort* selection() { return g_selection.load(std::memory_order_acquire); }

// The odometry of a captured platform: through the selection when there is one, else through the
// port at call time, else the detached zero.
odometry_bridge::OdometrySnapshot readOdometryOf(const std::shared_ptr<void>& captured) {
  if (const PlatformSelectionPort* s = selection()) {
    return s->read_odometry(captured.get());
  }
  const MockPlatformPort* p = platform();
  return p != nullptr ? p->read_odometry() : odometry_bridge::OdometrySnapshot{};
}

using tap::HalCall;
using tap::HalEvent;

// The tap of a call that reaches the current platform, and of one that reaches a captured one.
tap::TapUse currentTapUse() { return tap::TapUse(currentPlatformHandle); }
// The lambda holds the shared_ptr by reference and reads it at each call, so it must not outlive
// the shared_ptr it was given.
auto capturedHandle(const std::shared_ptr<void>& platform) {
  return [&platform] { return static_cast<const void*>(platform.get()); };
}

// The port defaults to 0 for calls that have none.
HalEvent tapEvent(HalCall call, std::uint8_t port = 0) {
  HalEvent event;
  event.call = call;
  event.port = port;
  return event;
}

// An input call while a tap is attached: answered by the tap, or read from the platform by
// `live` (which fills the values) and shown to the tap.
template <typename Live>
HalEvent tappedInput(tap::HalTap& tap, HalEvent event, const Live& live) {
  // When serve returns false, live fills the values and input shows the filled event to the tap.
  // Either way, the caller reads its result from the returned copy.
  if (!tap.serve(event)) {
    live(event.values);
    tap.input(event);
  }
  return event;
}

// A replayed reading back into its integer type; anything out of range reads 0.
std::uint16_t analogOfValue(float value) {
  // A replayed float is truncated: 512.7 reads 512, while 70000, -1 and NaN (which fails both
  // comparisons) read 0.
  return value >= 0.0F && value <= 65535.0F ? static_cast<std::uint16_t>(value) : 0;
}

std::uint16_t liveAnalog(std::uint8_t port) {
  if (const MockPlatformPort* p = platform()) {
    return p->get_analog(port);
  }
  // Without a platform, a valid port reads kStockAnalogValue and any other port reads 0.
  return port < kAnalogPorts ? kStockAnalogValue : 0;
}

float liveGyroZ() {
  const MockPlatformPort* p = platform();
  return p != nullptr ? p->gyro_z() : 0.0F;
}

// The order x, y, heading, yaw rate must match the order readOdometry uses to rebuild the snapshot
// from values.
void fillSnapshot(std::array<float, tap::kEventValues>& values, const odometry_bridge::OdometrySnapshot& s) {
  values[0] = s.x_m;
  values[1] = s.y_m;
  values[2] = s.heading_rad;
  values[3] = s.yaw_rate_rad_s;
}

// A yes/no answer with the timeout it was asked with, through the tap.
bool tappedWait(tap::HalTap& tap, HalCall call, std::int32_t timeout_ms, bool live_answer) {
  HalEvent event = tapEvent(call);
  // values[1] carries the timeout, so a recording keeps what was asked; values[0] holds 1 or 0 for
  // the answer.
  event.values[1] = static_cast<float>(timeout_ms);
  return tappedInput(tap, event, [&](auto& values) { values[0] = live_answer ? 1.0F : 0.0F; }).values[0] != 0.0F;
}

}  // namespace

// Storing null detaches the port. Only the pointer is kept, so the port must outlive its
// attachment.
void attachPlatform(const MockPlatformPort* port) { g_platform.store(port, std::memory_order_release); }

void attachPlatformSelection(const PlatformSelectionPort* selection) {
  g_selection.store(selection, std::memory_order_release);
}

std::shared_ptr<void> captureCurrentPlatform() {
  const PlatformSelectionPort* s = selection();
  // Null when no selection is attached; a captured platform then falls back to the port at call
  // time.
  return s != nullptr ? s->capture_current() : nullptr;
}

const void* currentPlatformHandle() {
  const PlatformSelectionPort* s = selection();
  // Null when there is no selection, or when the selection has no current_handle callback.
  return s != nullptr && s->current_handle != nullptr ? s->current_handle() : nullptr;
}

Motor::Motor(std::uint8_t port) : port_(port) {
  // std::to_string receives the port promoted to an integer, so the message shows a number such as
  // 7, not a character.
  if (port >= kMotorPorts) {
    throw std::invalid_argument("Motor: port must be 0 to 3, got " + std::to_string(port));
  }
}

void Motor::setSpeed(std::int32_t percent) {
  // The tap sees the percent together with the direction and duty it maps to. When output returns
  // false, the write stays with the tap and never reaches the platform; with no platform attached,
  // the write is dropped.
  const MotorWrite write = motorWriteForPercent(percent);
  const tap::TapUse use = currentTapUse();
  if (tap::HalTap* t = use.tap()) [[unlikely]] {
    HalEvent event = tapEvent(HalCall::MOTOR_WRITE, port_);
    event.values[0] = static_cast<float>(percent);
    event.values[1] = static_cast<float>(write.direction);
    event.values[2] = static_cast<float>(write.duty);
    if (!t->output(event)) {
      return;
    }
  }
  if (const MockPlatformPort* p = platform()) {
    p->set_motor(port_, write.direction, write.duty);
  }
}

std::uint16_t getAnalog(std::uint8_t port) {
  const tap::TapUse use = currentTapUse();
  if (tap::HalTap* t = use.tap()) [[unlikely]] {
    const HalEvent event = tappedInput(*t, tapEvent(HalCall::ANALOG_READ, port),
                                       [&](auto& values) { values[0] = static_cast<float>(liveAnalog(port)); });
    // A served reading outside 0 to 65535 comes back as 0.
    return analogOfValue(event.values[0]);
  }
  return liveAnalog(port);
}

float gyroZ() {
  const tap::TapUse use = currentTapUse();
  if (tap::HalTap* t = use.tap()) [[unlikely]] {
    return tappedInput(*t, tapEvent(HalCall::GYRO_Z), [](auto& values) { values[0] = liveGyroZ(); }).values[0];
  }
  return liveGyroZ();
}

bool MockImu::waitForReady(std::int32_t timeout_ms) {
  const tap::TapUse use(capturedHandle(platform_));
  if (tap::HalTap* t = use.tap()) [[unlikely]] {
    // The live answer is always yes, since the mock has nothing to wait for.
    return tappedWait(*t, HalCall::IMU_READY, timeout_ms, true);
  }
  return true;
}

float MockImu::getHeading() {
  const tap::TapUse use(capturedHandle(platform_));
  if (tap::HalTap* t = use.tap()) [[unlikely]] {
    return tappedInput(*t, tapEvent(HalCall::IMU_HEADING),
                       [&](auto& values) { values[0] = readOdometryOf(platform_).heading_rad; })
        .values[0];
  }
  // The heading comes from the captured platform's odometry snapshot, the same source readOdometry
  // uses.
  return readOdometryOf(platform_).heading_rad;
}

odometry_bridge::OdometrySnapshot MockOdometryBridge::readOdometry() {
  const tap::TapUse use(capturedHandle(platform_));
  if (tap::HalTap* t = use.tap()) [[unlikely]] {
    const HalEvent event = tappedInput(*t, tapEvent(HalCall::ODOMETRY_READ),
                                       [&](auto& values) { fillSnapshot(values, readOdometryOf(platform_)); });
    return odometry_bridge::OdometrySnapshot{event.values[0], event.values[1], event.values[2], event.values[3]};
  }
  return readOdometryOf(platform_);
}

void MockOdometryBridge::finishReset() {
  const tap::TapUse use(capturedHandle(platform_));
  if (tap::HalTap* t = use.tap()) [[unlikely]] {
    // Only the tap sees a finished reset; without a tap the call does nothing.
    t->output(tapEvent(HalCall::FINISH_RESET));
  }
}

bool MockOdometryBridge::waitForResetConfirmation(std::int32_t timeout_ms) {
  const tap::TapUse use(capturedHandle(platform_));
  if (tap::HalTap* t = use.tap()) [[unlikely]] {
    return tappedWait(*t, HalCall::RESET_CONFIRMATION, timeout_ms, true);
  }
  return true;
}

void MockOdometryBridge::sendKinematicsMatrix(const kinematics::KinematicsRow& vx,
                                              const kinematics::KinematicsRow& vy,
                                              const kinematics::KinematicsRow& wz) {
  {
    const tap::TapUse use(capturedHandle(platform_));
    if (tap::HalTap* t = use.tap()) [[unlikely]] {
      // Each row goes out as its own event, with the row index 0, 1 or 2 in the port field and its
      // entries copied into the start of values. The tap's answers are ignored, so the matrix is
      // stored below in every case.
      const kinematics::KinematicsRow* rows[] = {&vx, &vy, &wz};
      for (std::uint8_t row = 0; row < 3; ++row) {
        HalEvent event = tapEvent(HalCall::KINEMATICS_ROW, row);
        std::copy(rows[row]->begin(), rows[row]->end(), event.values.begin());
        t->output(event);
      }
    }
  }
  // The lock means kinematicsMatrix never sees a matrix mixing rows from two different sends.
  const std::lock_guard<std::mutex> lock(matrix_mutex_);
  matrix_ = kinematics::KinematicsMatrix{vx, vy, wz};
}

void MockOdometryBridge::requestOdometryReset() {
  {
    const tap::TapUse use(capturedHandle(platform_));
    if (tap::HalTap* t = use.tap()) [[unlikely]] {
      // A false answer keeps the reset from the platform.
      if (!t->output(tapEvent(HalCall::RESET_REQUEST))) {
        return;
      }
    }
  }
  // The same precedence as reads applies: the selection resets the captured platform, else the
  // port resets its origin, else nothing happens.
  if (const PlatformSelectionPort* s = selection()) {
    s->reset_origin(platform_.get());
  } else if (const MockPlatformPort* p = platform()) {
    p->reset_origin();
  }
}

kinematics::KinematicsMatrix MockOdometryBridge::kinematicsMatrix() const {
  // Returns a copy taken under the lock.
  const std::lock_guard<std::mutex> lock(matrix_mutex_);
  return matrix_;
}

}  // namespace libtrq::hal::mock
