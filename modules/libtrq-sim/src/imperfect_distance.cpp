/*
 * Turns a true ray distance into what an imperfect infrared range sensor reports. reading casts
 * the ray from the sensor's map point and hands the distance to measuredDistance. measuredDistance
 * applies dropout, then a spurious echo, then noise that grows with the distance, and the result
 * becomes an analog count. Each effect draws from its own stream, indexed by tickCounter(tick,
 * port).
 */
#include "imperfect_distance.hpp"

#include <algorithm>

#include "sensors.hpp"

namespace libtrq::sim {

DistanceImperfection::DistanceImperfection(const Imperfections& params, std::uint64_t seed, std::uint32_t robot)
    : noise_(params.distance_noise),
      dropout_(params.dropout_probability),
      spurious_(params.spurious_probability),
      noise_stream_(seed, robot, ImperfectionStream::DISTANCE_NOISE),
      dropout_stream_(seed, robot, ImperfectionStream::DISTANCE_DROPOUT),
      spurious_stream_(seed, robot, ImperfectionStream::DISTANCE_SPURIOUS) {}

float DistanceImperfection::measuredDistance(float distance_cm, float max_range_cm, std::uint8_t port,
                                             std::uint64_t tick) const {
  const std::uint64_t counter = tickCounter(tick, port);
  // A dropout reports max range, the no-target value, and skips the other effects. With
  // probability 0 no draw is made.
  if (dropout_ > 0.0F && dropout_stream_.uniform(counter) < dropout_) {
    return max_range_cm;
  }
  if (spurious_ > 0.0F) {
    // One draw decides and, below the chance, also places the echo: u / p is uniform in [0, 1).
    const double u = spurious_stream_.uniform(counter);
    // With spurious 0.1 and u = 0.03, the echo lands at 0.3 of the true distance. Any u >= 0.1
    // falls through to the noise.
    if (u < spurious_) {
      return distance_cm * static_cast<float>(u / spurious_);
    }
  }
  if (noise_ == 0.0F) {
    return distance_cm;
  }
  // Noise scales with the distance: noise 0.05 and a normal draw of 1 turn 100 cm into 105 cm. The
  // clamp keeps the result within 0 and max range.
  const float noisy = distance_cm * (1.0F + noise_ * static_cast<float>(noise_stream_.normal(counter)));
  return std::clamp(noisy, 0.0F, max_range_cm);
}

std::uint16_t DistanceImperfection::reading(const SensorSlot& slot, const Vec2& point, float heading,
                                            const RobotOnTable& table, std::uint64_t tick) const {
  // The ray points along the sensor's mount angle added to the robot's heading.
  const float distance =
      castRay(point, slot.mount_angle_rad + heading, slot.max_range_cm, table.walls, table.index, table.others);
  return distanceToAnalog(measuredDistance(distance, slot.max_range_cm, slot.mount.analog_port, tick),
                          slot.max_range_cm);
}

}  // namespace libtrq::sim
