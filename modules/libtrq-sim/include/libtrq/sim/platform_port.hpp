#pragma once

#include "libtrq/hal/mock_platform_port.hpp"

namespace libtrq::sim {

/// Entry table over MockPlatform::instance() for the hardware layer's mock driver. Lives for
/// the whole process; every entry may be called from any thread without the interpreter lock.
const hal::mock::MockPlatformPort& mockPlatformPort();

}  // namespace libtrq::sim
