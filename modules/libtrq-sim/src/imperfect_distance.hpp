#pragma once

#include <cstdint>

#include "libtrq/sim/imperfections.hpp"
#include "libtrq/sim/sensor_slot.hpp"
#include "random_stream.hpp"
#include "world_step.hpp"

namespace libtrq::sim {

/// Infrared range sensors of a real robot: noise growing with the distance, samples that see no
/// target, spurious short echoes. (Their latency is the robot's: it reads them at an older pose.)
class DistanceImperfection {
 public:
  DistanceImperfection(const Imperfections& params, std::uint64_t seed, std::uint32_t robot);

  /// The distance (cm) the sensor on `port` reports in tick `tick` when the true distance is
  /// `distance_cm`; max_range_cm means "no target".
  float measuredDistance(float distance_cm, float max_range_cm, std::uint8_t port, std::uint64_t tick) const;

  /// The reading (0..1023) of `slot` mounted at map point `point` on a robot heading `heading` rad.
  std::uint16_t reading(const SensorSlot& slot, const Vec2& point, float heading, const RobotOnTable& table,
                        std::uint64_t tick) const;

 private:
  float noise_;
  float dropout_;
  float spurious_;
  RandomStream noise_stream_;
  RandomStream dropout_stream_;
  RandomStream spurious_stream_;
};

}  // namespace libtrq::sim
