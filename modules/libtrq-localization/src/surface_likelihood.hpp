#pragma once

#include <array>

#include "map_point.hpp"
#include "libtrq/localization/particle.hpp"
#include "libtrq/localization/records.hpp"
#include "surface_map.hpp"
#include "libtrq/map/world_map.hpp"

namespace libtrq::localization {

/// Where a sensor mounted at `sensor` sits for a robot at map point `robot` with heading
/// `heading_rad` (strafe is to the left of the heading).
MapPoint sensorMapPosition(MapPoint robot, float heading_rad, const map::SensorOffset& sensor);

/// Distance from q to the segment, cm (nearest endpoint for a zero-length segment).
float segmentDistance(MapPoint q, const map::MapSegment& segment);

/// A wall touches points within max(half its thickness, 0.5) cm, a border those within 0.5 cm.
float wallContactThreshold(const map::MapSegment& wall);
constexpr float kBorderContactCm = 0.5F;

/// A table of positive size is bounded by four walls of width 0, in this order.
bool hasBorders(const map::WorldMap& table);
std::array<map::MapSegment, 4> tableBorders(const map::WorldMap& table);

/// Nearest-surface queries on a table map, one segment at a time; the borders count as walls
/// after the map's own walls.
float nearestLineDistance(const map::WorldMap& table, MapPoint q);
float nearestWallDistance(const map::WorldMap& table, MapPoint q);
bool isTouchingWall(const map::WorldMap& table, MapPoint q);

/// Soft log-likelihood of the observation's surface readings for one particle.
double surfaceLogLikelihood(const SurfaceMap& surfaces, const Particle& particle, const Observation& observation);

/// The largest value surfaceLogLikelihood can give for the observation's readings: each
/// detection right on its surface, each miss far from any.
double surfacePeakLogLikelihood(const Observation& observation);

}  // namespace libtrq::localization
