#pragma once

#include <cstdint>

#include "libtrq/map/world_map.hpp"
#include "libtrq/simd/vector_levels.hpp"
#include "libtrq/sim/records.hpp"
#include "libtrq/sim/sensor_slot.hpp"
#include "libtrq/sim/wall_cache.hpp"

namespace libtrq::sim {

class FootprintObstacles;

inline constexpr std::uint16_t kLineOnValue = 0;
inline constexpr std::uint16_t kLineOffValue = 1023;

/// Map point of a mount; both rotation-centre offsets are subtracted from the mount offsets.
Vec2 sensorWorldPosition(const Pose2D& pose, const RobotConfig& robot, const SensorMount& mount);

/// Distance along the ray to the nearest wall, or max_range when none lies within range. An
/// active index over the walls only speeds the search up; the result is the same. Obstacle
/// edges, when given, stop the ray like walls ranked after the list.
float castRay(const Vec2& origin, float heading, float max_range, const WallList& walls,
              const WallIndex* index = nullptr, const FootprintObstacles* obstacles = nullptr);

/// The vector level of the plain scan castRay runs over a wall list: the widest this processor
/// runs, chosen when the library loads.
simd::VectorLevel rayScanLevel();

/// castRay over a plain wall list (no index, no obstacles) on the given level's code, for checking
/// that every level gives the same bits. Throws std::invalid_argument for a level wider than
/// rayScanLevel().
float scanRayAtLevel(simd::VectorLevel level, const Vec2& origin, float heading, float max_range,
                     const WallList& walls);

/// Reading of the infrared range sensor at distance d, 0..1023.
std::uint16_t distanceToAnalog(float d, float max_range);

/// Line sensor reading at a map point: 0 on a painted line, 1023 off it.
std::uint16_t lineReading(const map::WorldMap& map, const Vec2& point);

/// Distance sensor reading of the slot mounted at a map point on a robot with the given heading.
std::uint16_t distanceReading(const SensorSlot& slot, const Vec2& point, float robot_heading, const WallList& walls,
                              const WallIndex* index = nullptr, const FootprintObstacles* obstacles = nullptr);

}  // namespace libtrq::sim
