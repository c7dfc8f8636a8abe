#pragma once

#include <cstdint>
#include <vector>

namespace libtrq::map {

enum SegmentKind : std::uint8_t {
  LINE = 0,
  WALL = 1,
};

/// A painted line or a wall of the table, centimetres.
struct MapSegment {
  std::uint8_t kind = LINE;  ///< LINE or WALL; other values are ignored by every consumer
  float x1 = 0.0F;
  float y1 = 0.0F;
  float x2 = 0.0F;
  float y2 = 0.0F;
  float stroke_width_cm = 0.0F;  ///< line width or wall thickness
};

/// A sensor's mounting point relative to the robot pose point, centimetres.
struct SensorOffset {
  float forward_cm = 0.0F;  ///< along the robot heading
  float strafe_cm = 0.0F;   ///< to the left of the heading
};

/// The table: its size (a positive size adds border walls in the simulator) and its
/// segments in map order.
struct WorldMap {
  float table_width_cm = 0.0F;
  float table_height_cm = 0.0F;
  std::vector<MapSegment> segments;
};

/// True when (x_cm, y_cm) lies within max(stroke / 2, 0.75) cm of a line segment.
bool isOnLine(const WorldMap& map, float x_cm, float y_cm);

}  // namespace libtrq::map
