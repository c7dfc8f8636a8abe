#pragma once

#include <random>

#include "libtrq/map/world_map.hpp"
#include "libtrq/sim/sim_world.hpp"

namespace libtrq::sim::bench {

/// A 300 × 200 cm table with 20 walls (every other one 3 cm thick) and two painted lines.
inline map::WorldMap furnishedTable() {
  map::WorldMap table{300.0F, 200.0F, {}};
  for (int i = 0; i < 20; ++i) {
    const float x = 20.0F + 13.0F * static_cast<float>(i);
    const float y = i % 2 == 0 ? 10.0F : 150.0F;
    const float width = i % 2 == 0 ? 3.0F : 0.0F;
    table.segments.push_back(map::MapSegment{map::WALL, x, y, x + 6.0F, y + 35.0F, width});
  }
  table.segments.push_back(map::MapSegment{map::LINE, 10.0F, 100.0F, 290.0F, 100.0F, 2.0F});
  table.segments.push_back(map::MapSegment{map::LINE, 150.0F, 60.0F, 150.0F, 140.0F, 2.0F});
  return table;
}

/// A 240 × 160 cm table with `count` 2 cm thick walls of 3 to 12 cm: four segments each, plus
/// the four of the border (99 walls make 400 segments, 999 make 4000).
inline map::WorldMap crowdedTable(int count) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> x(0.0F, 240.0F);
  std::uniform_real_distribution<float> y(0.0F, 160.0F);
  std::uniform_real_distribution<float> length(3.0F, 12.0F);
  map::WorldMap table{240.0F, 160.0F, {}};
  for (int i = 0; i < count; ++i) {
    const float x0 = x(random);
    const float y0 = y(random);
    const bool horizontal = i % 2 == 0;
    table.segments.push_back(map::MapSegment{map::WALL, x0, y0, horizontal ? x0 + length(random) : x0,
                                             horizontal ? y0 : y0 + length(random), 2.0F});
  }
  return table;
}

inline constexpr float kTickSeconds = 0.01F;
inline const Pose2D kStart(40.0F, 100.0F, 0.05F);

/// The robot on the table at about 0.5 m/s (wheel target 55 % of 30 rad/s at r = 3 cm), with two
/// line sensors and two distance sensors attached.
inline SimWorld drivingRobot() {
  SimWorld world;
  world.set_map(furnishedTable());
  world.set_pose(kStart);
  world.attach_line_sensor(0, 6.0F, 2.0F, "line_left");
  world.attach_line_sensor(1, 6.0F, -2.0F, "line_right");
  world.attach_distance_sensor(2, 9.0F, 0.0F, 0.0F, 100.0F, "front");
  world.attach_distance_sensor(3, 0.0F, 9.0F, 1.5707964F, 100.0F, "left");
  world.set_motor_command(0, 56);
  world.set_motor_command(1, 55);
  return world;
}

/// Puts the robot back at the start now and then so it keeps driving instead of resting on a wall.
inline void keepDriving(SimWorld& world, long tick) {
  if (tick % 400 == 399) {
    world.set_pose(kStart);
  }
}

}  // namespace libtrq::sim::bench
