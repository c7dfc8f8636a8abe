#pragma once

#include <cstdint>
#include <string>

#include "libtrq/map/world_map.hpp"
#include "libtrq/sim/records.hpp"
#include "libtrq/sim/wall_collision.hpp"

namespace libtrq::sim {

/// Kinds of simulated sensor; each has its reading in the kSensorKinds table of world_step.cpp.
enum class SensorSlotKind : std::uint8_t { LINE_SENSOR = 0, DISTANCE_SENSOR = 1 };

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

inline constexpr std::uint16_t kLineOnValue = 0;
inline constexpr std::uint16_t kLineOffValue = 1023;

/// Map point of a mount; both rotation-centre offsets are subtracted from the mount offsets.
Vec2 sensorWorldPosition(const Pose2D& pose, const RobotConfig& robot, const SensorMount& mount);

/// Distance along the ray to the nearest wall, or max_range when none lies within range. An
/// active index over the walls only speeds the search up; the result is the same.
float castRay(const Vec2& origin, float heading, float max_range, const WallList& walls,
              const WallIndex* index = nullptr);

/// Reading of the infrared range sensor at distance d, 0..1023.
std::uint16_t distanceToAnalog(float d, float max_range);

/// Line sensor reading at a map point: 0 on a painted line, 1023 off it.
std::uint16_t lineReading(const map::WorldMap& map, const Vec2& point);

/// Distance sensor reading of the slot mounted at a map point on a robot with the given heading.
std::uint16_t distanceReading(const SensorSlot& slot, const Vec2& point, float robot_heading, const WallList& walls,
                              const WallIndex* index = nullptr);

}  // namespace libtrq::sim
