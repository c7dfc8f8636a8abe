/*
 * Answers whether a point lies on a drawn line of the map, from the distance between the point and
 * each LINE segment.
 */
#include "libtrq/map/world_map.hpp"

#include <algorithm>
#include <cmath>

namespace libtrq::map {

namespace {

float distanceToSegment(const MapSegment& s, float px, float py) {
  const float dx = s.x2 - s.x1;
  const float dy = s.y2 - s.y1;
  // t is the point's projection onto the segment, scaled by the squared length. Comparing t with 0
  // and with length_squared clamps to the endpoints without dividing, and a zero-length segment
  // gives t = 0, so it takes the first endpoint without a division by zero.
  const float t = (px - s.x1) * dx + (py - s.y1) * dy;
  const float length_squared = dx * dx + dy * dy;
  float nearest_x = s.x1;
  float nearest_y = s.y1;
  if (t <= 0.0F) {
    // nearest is p1
  } else if (t >= length_squared) {
    nearest_x = s.x2;
    nearest_y = s.y2;
  } else {
    nearest_x = s.x1 + dx * t / length_squared;
    nearest_y = s.y1 + dy * t / length_squared;
  }
  return std::hypot(px - nearest_x, py - nearest_y);
}

}  // namespace

bool isOnLine(const WorldMap& map, float x_cm, float y_cm) {
  for (const MapSegment& segment : map.segments) {
    if (segment.kind != LINE) {
      continue;
    }
    // The tolerance is half the stroke width but never below 0.75 cm: a 1 cm line gets 0.75 and a
    // 3 cm line gets 1.5. Walls are skipped, and a map with no lines gives false.
    const float threshold = std::max(segment.stroke_width_cm * 0.5F, 0.75F);
    if (distanceToSegment(segment, x_cm, y_cm) <= threshold) {
      return true;
    }
  }
  return false;
}

}  // namespace libtrq::map
