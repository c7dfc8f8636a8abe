#pragma once

#include "libtrq/localization/particle.hpp"
#include "libtrq/localization/records.hpp"
#include "libtrq/map/world_map.hpp"

namespace libtrq::localization {

/// A point of the table map, cm.
struct MapPoint {
  float x = 0.0F;
  float y = 0.0F;
};

/// Where a sensor mounted at `sensor` sits for a robot at map point `robot` with heading
/// `heading_rad` (strafe is to the left of the heading).
MapPoint sensorMapPosition(MapPoint robot, float heading_rad, const map::SensorOffset& sensor);

/// Distance from q to the segment, cm (nearest endpoint for a zero-length segment).
float segmentDistance(MapPoint q, const map::MapSegment& segment);

/// Nearest-surface queries on a table map; the four table borders (when the table has a
/// positive size) count as walls of width 0 after the map's own walls.
float nearestLineDistance(const map::WorldMap& table, MapPoint q);
float nearestWallDistance(const map::WorldMap& table, MapPoint q);
bool isTouchingWall(const map::WorldMap& table, MapPoint q);

/// Soft log-likelihood of the observation's surface readings for one particle.
double surfaceLogLikelihood(const map::WorldMap& table, const Particle& particle, const Observation& observation);

}  // namespace libtrq::localization
