/*
 * Builds the list of surfaces a distance-sensor ray can stop at from a table map, and scores range
 * readings against it. The constructor collects walls once, thick walls as outlines and then the
 * borders; cast tests a ray against every stored segment and keeps the nearest crossing.
 * rangePeakLogLikelihood gives the same sum as rangeLogLikelihood would with every reading exactly
 * at its expected range.
 */
#include "range_map.hpp"

#include <algorithm>
#include <cmath>

#include "surface_likelihood.hpp"

namespace libtrq::localization {

namespace {

constexpr double kThinWallCm = 0.01;

void addOutline(const map::MapSegment& s, std::vector<map::MapSegment>& walls) {
  const float dx = s.x2 - s.x1;
  const float dy = s.y2 - s.y1;
  const float length = std::hypot(dx, dy);
  // A NaN stroke fails this test and is kept as one segment, like a thin wall; a zero length would
  // also divide by zero below.
  if (!(s.stroke_width_cm >= kThinWallCm) || !(length > 1e-6F)) {
    walls.push_back(s);
    return;
  }
  // This is half the stroke along the left normal. For (0,0)-(10,0) with stroke 2, (ox, oy) = (0,
  // 1), giving the rectangle (0,1)-(10,1)-(10,-1)-(0,-1).
  const float ox = s.stroke_width_cm / 2.0F * -dy / length;
  const float oy = s.stroke_width_cm / 2.0F * dx / length;
  const auto edge = [](float x1, float y1, float x2, float y2) { return map::MapSegment{map::WALL, x1, y1, x2, y2, 0.0F}; };
  walls.push_back(edge(s.x1 + ox, s.y1 + oy, s.x2 + ox, s.y2 + oy));
  walls.push_back(edge(s.x2 + ox, s.y2 + oy, s.x2 - ox, s.y2 - oy));
  walls.push_back(edge(s.x2 - ox, s.y2 - oy, s.x1 - ox, s.y1 - oy));
  walls.push_back(edge(s.x1 - ox, s.y1 - oy, s.x1 + ox, s.y1 + oy));
}

}  // namespace

RangeMap::RangeMap(const map::WorldMap& table) {
  for (const map::MapSegment& segment : table.segments) {
    if (segment.kind == map::WALL) {
      addOutline(segment, walls_);
    }
  }
  if (hasBorders(table)) {
    for (const map::MapSegment& border : tableBorders(table)) {
      walls_.push_back(border);
    }
  }
}

double RangeMap::cast(MapPoint origin, double c, double s, double max_range_cm) const {
  double best = max_range_cm;
  for (const map::MapSegment& w : walls_) {
    const double ex = static_cast<double>(w.x2) - w.x1;
    const double ey = static_cast<double>(w.y2) - w.y1;
    // This solves origin + t (c, s) = w1 + along e by Cramer's rule. A near-zero determinant means
    // the wall is parallel to the ray, including one lying on it.
    const double den = ey * c - ex * s;
    if (std::fabs(den) < 1e-12) {
      continue;  // parallel to the ray
    }
    const double ax = static_cast<double>(w.x1) - origin.x;
    const double ay = static_cast<double>(w.y1) - origin.y;
    const double t = (ax * ey - ay * ex) / den;
    const double along = (ax * s - ay * c) / den;
    // t is the distance along the ray and along is the position on the wall. Starting best at
    // max_range_cm caps the result, and only strictly nearer crossings replace it.
    if (t >= 0.0 && t < best && along >= 0.0 && along <= 1.0) {
      best = t;
    }
  }
  return best;
}

namespace {
constexpr double kInverseSqrtTwoPi = 0.3989422804014327;
}  // namespace

double rangeLogLikelihood(const RangeMap& ranges, const Particle& particle, const Observation& observation,
                          double noise_cm, double random_share) {
  const MapPoint robot{100.0F * particle.pose.x, 100.0F * particle.pose.y};
  double sum = 0.0;
  for (const Observation::RangeMeasurement& m : observation.range_measurements) {
    const MapPoint sensor = sensorMapPosition(robot, particle.pose.heading, m.sensor);
    const double direction = static_cast<double>(particle.pose.heading) + m.mount_angle_rad;
    const double max_range = m.max_range_cm;
    const double expected = ranges.cast(sensor, std::cos(direction), std::sin(direction), max_range);
    // With noise 2, reading 50, expected 46, r 0.1 and max 200: z is 2, the density is about
    // 0.027, and the score is ln(0.0243 + 0.0005), about -3.70. The 1e-300 keeps the log finite
    // when both terms vanish.
    const double z = (std::min(static_cast<double>(m.range_cm), max_range) - expected) / noise_cm;
    const double gaussian = std::exp(-0.5 * z * z) * kInverseSqrtTwoPi / noise_cm;
    sum += std::log((1.0 - random_share) * gaussian + random_share / max_range + 1e-300);
  }
  return sum;
}

double rangePeakLogLikelihood(const Observation& observation, double noise_cm, double random_share) {
  double sum = 0.0;
  for (const Observation::RangeMeasurement& m : observation.range_measurements) {
    const double max_range = m.max_range_cm;
    sum += std::log((1.0 - random_share) * kInverseSqrtTwoPi / noise_cm + random_share / max_range + 1e-300);
  }
  return sum;
}

}  // namespace libtrq::localization
