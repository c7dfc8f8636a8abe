#include "libtrq/localization/surface_likelihood.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace libtrq::localization {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kBorderContactCm = 0.5F;

bool hasBorders(const map::WorldMap& table) { return table.table_width_cm > 0.0F && table.table_height_cm > 0.0F; }

std::array<map::MapSegment, 4> borders(const map::WorldMap& table) {
  const float w = table.table_width_cm;
  const float h = table.table_height_cm;
  return {map::MapSegment{map::WALL, 0.0F, 0.0F, w, 0.0F, 0.0F}, map::MapSegment{map::WALL, w, 0.0F, w, h, 0.0F},
          map::MapSegment{map::WALL, w, h, 0.0F, h, 0.0F}, map::MapSegment{map::WALL, 0.0F, h, 0.0F, 0.0F, 0.0F}};
}

float nearestOfKind(const map::WorldMap& table, MapPoint q, std::uint8_t kind) {
  float nearest = kInfinity;
  for (const map::MapSegment& segment : table.segments) {
    if (segment.kind == kind) {
      nearest = std::min(nearest, segmentDistance(q, segment));
    }
  }
  return nearest;
}

}  // namespace

MapPoint sensorMapPosition(MapPoint robot, float heading_rad, const map::SensorOffset& sensor) {
  const float c = std::cos(heading_rad);
  const float s = std::sin(heading_rad);
  const float f = sensor.forward_cm;
  const float t = sensor.strafe_cm;
  return {(f * c + robot.x) - t * s, (f * s + robot.y) + t * c};
}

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

float nearestLineDistance(const map::WorldMap& table, MapPoint q) { return nearestOfKind(table, q, map::LINE); }

float nearestWallDistance(const map::WorldMap& table, MapPoint q) {
  float nearest = nearestOfKind(table, q, map::WALL);
  if (hasBorders(table)) {
    for (const map::MapSegment& border : borders(table)) {
      nearest = std::min(nearest, segmentDistance(q, border));
    }
  }
  return nearest;
}

bool isTouchingWall(const map::WorldMap& table, MapPoint q) {
  for (const map::MapSegment& segment : table.segments) {
    if (segment.kind == map::WALL &&
        segmentDistance(q, segment) <= std::max(0.5F * segment.stroke_width_cm, kBorderContactCm)) {
      return true;
    }
  }
  if (hasBorders(table)) {
    for (const map::MapSegment& border : borders(table)) {
      if (segmentDistance(q, border) <= kBorderContactCm) {
        return true;
      }
    }
  }
  return false;
}

double surfaceLogLikelihood(const map::WorldMap& table, const Particle& particle, const Observation& observation) {
  double sum = 0.0;
  const MapPoint robot{100.0F * particle.pose.x, 100.0F * particle.pose.y};
  for (const Observation::SurfaceMeasurement& m : observation.surface_measurements) {
    const MapPoint sensor = sensorMapPosition(robot, particle.pose.heading, m.sensor);
    const bool line = m.kind == Observation::SurfaceKind::LINE;
    const bool hit = line ? map::isOnLine(table, sensor.x, sensor.y) : isTouchingWall(table, sensor);
    const float distance = line ? nearestLineDistance(table, sensor) : nearestWallDistance(table, sensor);
    const double s = std::max(m.sigma_cm, 0.001);
    const double z = distance / s;
    const double q = 0.5 * (z * z);
    if (m.detected) {
      sum += -q - std::log(s);
      if (!hit) {
        sum += -0.5;
      }
    } else if (hit) {
      sum -= q + 1.0;
    } else {
      sum -= std::exp(-q);
    }
  }
  return sum;
}

}  // namespace libtrq::localization
