/*
 * Shorthands for building wall and line map segments between two end points, with a width that
 * defaults to zero.
 */
#pragma once

#include "libtrq/map/world_map.hpp"

namespace libtrq::sim::testing {

inline map::MapSegment wall(float x1, float y1, float x2, float y2, float width = 0.0F) {
  return map::MapSegment{map::WALL, x1, y1, x2, y2, width};
}

inline map::MapSegment line(float x1, float y1, float x2, float y2, float width = 0.0F) {
  return map::MapSegment{map::LINE, x1, y1, x2, y2, width};
}

}  // namespace libtrq::sim::testing
