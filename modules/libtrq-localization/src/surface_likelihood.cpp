/*
 * Gives the segment-by-segment geometry of the table map (sensor placement, point-to-segment
 * distance, wall contact, the four borders) and the soft surface-sensor score. nearestWallDistance
 * and isTouchingWall test the map's walls first and then the borders when hasBorders holds.
 * surfaceLogLikelihood places each sensor with the same float steps as sensorMapPosition, asks a
 * SurfaceMap for contact and distance, and adds one term per reading. surfacePeakLogLikelihood is
 * the best total those terms allow.
 */
#include "surface_likelihood.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace libtrq::localization {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Returns infinity when the map has no segment of this kind.
float nearestOfKind(const map::WorldMap& table, MapPoint q, std::uint8_t kind) {
  float nearest = kInfinity;
  for (const map::MapSegment& segment : table.segments) {
    if (segment.kind == kind) {
      nearest = std::min(nearest, segmentDistance(q, segment));
    }
  }
  return nearest;
}

// The offset is rotated by the heading; at heading 90°, forward 10 and strafe 5 move the sensor 5
// cm in -x and 10 cm in +y. The fixed grouping fixes the float rounding, so both callers get the
// same point.
MapPoint sensorAt(MapPoint robot, float cos_heading, float sin_heading, const map::SensorOffset& sensor) {
  const float f = sensor.forward_cm;
  const float t = sensor.strafe_cm;
  return {(f * cos_heading + robot.x) - t * sin_heading, (f * sin_heading + robot.y) + t * cos_heading};
}

}  // namespace

MapPoint sensorMapPosition(MapPoint robot, float heading_rad, const map::SensorOffset& sensor) {
  return sensorAt(robot, std::cos(heading_rad), std::sin(heading_rad), sensor);
}

// The foot of q is projected onto the segment and clamped to the ends. For segment (0,0)-(10,0)
// and q (4,3): dot 40, length² 100, u 0.4, distance 3. A zero-length segment gives dot 0 and takes
// the first branch.
float segmentDistance(MapPoint q, const map::MapSegment& segment) {
  const float ax = q.x - segment.x1;
  const float ay = q.y - segment.y1;
  const float dx = segment.x2 - segment.x1;
  const float dy = segment.y2 - segment.y1;
  const float dot = ax * dx + ay * dy;
  if (dot <= 0.0F) {
    return std::hypot(ax, ay);
  }
  const float length_squared = dx * dx + dy * dy;
  if (dot >= length_squared) {
    return std::hypot(q.x - segment.x2, q.y - segment.y2);
  }
  const float u = dot / length_squared;
  return std::hypot(q.x - (segment.x1 + u * dx), q.y - (segment.y1 + u * dy));
}

// A stroke of 3 cm gives 1.5; a stroke of 0.4 cm gives the 0.5 floor.
float wallContactThreshold(const map::MapSegment& wall) {
  return std::max(0.5F * wall.stroke_width_cm, kBorderContactCm);
}

bool hasBorders(const map::WorldMap& table) { return table.table_width_cm > 0.0F && table.table_height_cm > 0.0F; }

// The corners run from (0,0) along the bottom, right, top and left edges.
std::array<map::MapSegment, 4> tableBorders(const map::WorldMap& table) {
  const float w = table.table_width_cm;
  const float h = table.table_height_cm;
  return {map::MapSegment{map::WALL, 0.0F, 0.0F, w, 0.0F, 0.0F}, map::MapSegment{map::WALL, w, 0.0F, w, h, 0.0F},
          map::MapSegment{map::WALL, w, h, 0.0F, h, 0.0F}, map::MapSegment{map::WALL, 0.0F, h, 0.0F, 0.0F, 0.0F}};
}

float nearestLineDistance(const map::WorldMap& table, MapPoint q) { return nearestOfKind(table, q, map::LINE); }

float nearestWallDistance(const map::WorldMap& table, MapPoint q) {
  float nearest = nearestOfKind(table, q, map::WALL);
  if (hasBorders(table)) {
    for (const map::MapSegment& border : tableBorders(table)) {
      nearest = std::min(nearest, segmentDistance(q, border));
    }
  }
  return nearest;
}

// Returns at the first wall within its threshold; borders are tested only after every map wall.
bool isTouchingWall(const map::WorldMap& table, MapPoint q) {
  for (const map::MapSegment& segment : table.segments) {
    if (segment.kind == map::WALL &&
        segmentDistance(q, segment) <= wallContactThreshold(segment)) {
      return true;
    }
  }
  if (hasBorders(table)) {
    for (const map::MapSegment& border : tableBorders(table)) {
      if (segmentDistance(q, border) <= kBorderContactCm) {
        return true;
      }
    }
  }
  return false;
}

namespace {

// The floor keeps the division and ln below finite for a zero or negative sigma.
double surfaceSigma(const Observation::SurfaceMeasurement& m) { return std::max(m.sigma_cm, 0.001); }

}  // namespace

double surfaceLogLikelihood(const SurfaceMap& surfaces, const Particle& particle, const Observation& observation) {
  double sum = 0.0;
  const MapPoint robot{100.0F * particle.pose.x, 100.0F * particle.pose.y};
  const float cos_heading = std::cos(particle.pose.heading);
  const float sin_heading = std::sin(particle.pose.heading);
  for (const Observation::SurfaceMeasurement& m : observation.surface_measurements) {
    const MapPoint sensor = sensorAt(robot, cos_heading, sin_heading, m.sensor);
    const SurfaceContact contact =
        m.kind == Observation::SurfaceKind::LINE ? surfaces.lineContact(sensor) : surfaces.wallContact(sensor);
    const double s = surfaceSigma(m);
    const double z = contact.distance / s;
    const double q = 0.5 * (z * z);
    // A detection scores the Gaussian log density, minus 0.5 more when the sensor isn't in
    // contact. A contact missed by the sensor costs q + 1. A miss away from contact costs exp(-q):
    // with sigma 1 at 2 cm this is about 0.135, and far away it is near 0.
    if (m.detected) {
      sum += -q - std::log(s);
      if (!contact.hit) {
        sum += -0.5;
      }
    } else if (contact.hit) {
      sum -= q + 1.0;
    } else {
      sum -= std::exp(-q);
    }
  }
  return sum;
}

// Misses add nothing here, because exp(-q) tends to 0 when far from any surface.
double surfacePeakLogLikelihood(const Observation& observation) {
  double sum = 0.0;
  for (const Observation::SurfaceMeasurement& m : observation.surface_measurements) {
    if (m.detected) {
      sum -= std::log(surfaceSigma(m));
    }
  }
  return sum;
}

}  // namespace libtrq::localization
