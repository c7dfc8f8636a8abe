#pragma once

#include "libtrq/hal/mock_platform_port.hpp"

namespace libtrq::sim {

/// Entry table for the hardware layer's mock driver: each entry serves the calling thread's
/// current platform (currentPlatform()). Lives for the whole process; every entry may be called
/// from any thread without the interpreter lock.
const hal::mock::MockPlatformPort& mockPlatformPort();

/// Entry table through which the mock driver's IMU and odometry bridge capture the platform
/// current at their construction and read it later from any thread.
const hal::mock::PlatformSelectionPort& platformSelectionPort();

}  // namespace libtrq::sim
