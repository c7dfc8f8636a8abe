#pragma once

#include <cstdint>
#include <string>

#include "libtrq/sim/records.hpp"

namespace libtrq::sim {

/// Kinds of simulated sensor, by their fixed numbers (kestrix.sim.SensorKind in Python). Each
/// kind is a case of slotReading (src/world_step.cpp), which says how it reads.
enum class SensorSlotKind : std::uint8_t { LINE_SENSOR = 0, DISTANCE_SENSOR = 1 };

/// What a batch reports for an analog port that has no sensor on that robot: above every
/// 10-bit reading.
inline constexpr std::uint16_t kNoSensorReading = 0xFFFF;

/// One sensor attached to an analog port.
struct SensorSlot {
  SensorSlotKind kind = SensorSlotKind::LINE_SENSOR;
  SensorMount mount;
  float mount_angle_rad = 0.0F;  ///< ray direction relative to the heading (distance sensors)
  float max_range_cm = 100.0F;   ///< ray length (distance sensors)
};

/// The slot of a line sensor mounted forward_cm / strafe_cm (cm) from the robot's centre.
inline SensorSlot lineSensorSlot(std::uint8_t analog_port, float forward_cm, float strafe_cm, const std::string& name) {
  return SensorSlot{SensorSlotKind::LINE_SENSOR, SensorMount{name, forward_cm, strafe_cm, analog_port, 0.0F}, 0.0F,
                    100.0F};
}

/// The slot of a distance sensor whose ray points mount_angle_rad off the heading, max_range_cm long.
inline SensorSlot distanceSensorSlot(std::uint8_t analog_port, float forward_cm, float strafe_cm,
                                     float mount_angle_rad, float max_range_cm, const std::string& name) {
  return SensorSlot{SensorSlotKind::DISTANCE_SENSOR, SensorMount{name, forward_cm, strafe_cm, analog_port, 0.0F},
                    mount_angle_rad, max_range_cm};
}

}  // namespace libtrq::sim
