#pragma once

#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "libtrq/hal/odometry_bridge.hpp"

namespace libtrq::hal::mock {

/// The mock device table: motor ports 0..3, analog ports 0..5 (a higher port reads 0), and the
/// reading of an analog port that nothing drives (mid-scale of the 10-bit converter). The
/// simulator, the mock driver and the Python packages (through kestrix.sim) all use these.
inline constexpr std::uint8_t kMotorPorts = 4;
inline constexpr std::uint8_t kAnalogPorts = 6;
inline constexpr std::uint16_t kStockAnalogValue = 512;

/// Entry points of the mock platform, handed by the module hosting it to the mock driver bundle
/// as a capsule named kMockPlatformCapsuleName. Each entry serves the calling thread's current
/// platform (the process-wide one unless the host selected another for this thread). Every entry
/// may be called from any thread without the interpreter lock.
struct MockPlatformPort {
  std::uint32_t version;
  void (*set_motor)(std::uint8_t port, std::uint8_t direction, std::int32_t duty);
  std::uint16_t (*get_analog)(std::uint8_t port);
  odometry_bridge::OdometrySnapshot (*read_odometry)();
  void (*reset_origin)();
  float (*gyro_z)();
};

inline constexpr std::uint32_t kMockPlatformPortVersion = 1;
inline constexpr const char* kMockPlatformCapsuleName = "kestrix.MockPlatformPort";

/// Entry points for driver objects that stay with the platform current at their construction
/// (the odometry bridge and the IMU, which native threads read), handed over as a capsule named
/// kPlatformSelectionCapsuleName. A captured platform is an opaque shared handle: holding it
/// keeps the platform alive; a null handle names the process-wide platform.
struct PlatformSelectionPort {
  std::uint32_t version;
  /// The calling thread's current platform; called with the interpreter lock, may allocate.
  std::shared_ptr<void> (*capture_current)();
  odometry_bridge::OdometrySnapshot (*read_odometry)(void* platform);
  void (*reset_origin)(void* platform);
  /// The calling thread's current platform as the handle capture_current() would give, without
  /// owning it (null for the process-wide one). Takes no lock and allocates nothing.
  const void* (*current_handle)();
};

inline constexpr std::uint32_t kPlatformSelectionPortVersion = 2;
inline constexpr const char* kPlatformSelectionCapsuleName = "kestrix.PlatformSelectionPort";

/// Motor directions of the device table.
enum MotorDirection : std::uint8_t { STOP = 0, REVERSE = 1, FORWARD = 2 };

/// A motor write as the device table holds it.
struct MotorWrite {
  std::uint8_t direction = STOP;
  std::int32_t duty = 0;  ///< 4 × percent
};

/// A motor command as every layer takes it: a signed percentage of full speed within
/// [-100, 100]. The one clamp of the hardware layer, the platforms, the simulators and the
/// bindings; takes any integer type (a numpy int64 or uint64 included) and compares it exactly.
template <std::integral Percent>
constexpr std::int32_t clampMotorPercent(Percent signed_percent) {
  if (std::cmp_greater(signed_percent, 100)) {
    return 100;
  }
  if (std::cmp_less(signed_percent, -100)) {
    return -100;
  }
  return static_cast<std::int32_t>(signed_percent);
}

/// The write of a signed percentage, clamped first so the duty cannot overflow.
inline MotorWrite motorWriteForPercent(std::int32_t signed_percent) {
  const std::int32_t percent = clampMotorPercent(signed_percent);
  const std::uint8_t direction = percent > 0 ? FORWARD : (percent < 0 ? REVERSE : STOP);
  return MotorWrite{direction, std::abs(percent) * 4};
}

/// The signed percentage a write commands: duty ÷ 4 (shift right by 2), negative for REVERSE,
/// 0 for any direction other than FORWARD and REVERSE.
inline std::int32_t percentOfMotorWrite(const MotorWrite& write) {
  const std::int32_t magnitude = write.duty >> 2;
  return write.direction == FORWARD ? magnitude : (write.direction == REVERSE ? -magnitude : 0);
}

}  // namespace libtrq::hal::mock
