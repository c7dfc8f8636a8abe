#include "sensors.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "footprint_obstacles.hpp"
#include "geometry.hpp"
#include "wall_index.hpp"

namespace libtrq::sim {

namespace {

// Response of the infrared range sensor, before clamping.
float rangeCurve(float d, float max_range) {
  if (d >= max_range) {
    return 275.0F;
  }
  if (d >= 45.0F) {
    return 188.0F;
  }
  if (d <= 3.0F) {
    return d * 242.5F;
  }
  if (d <= 10.0F) {
    return 727.5F;
  }
  const float e = d * 0.0444F - 1.2222F;
  return 307.75F - e * 279.3F + e * e * 180.9F;
}

// The nearest wall hit along the ray; on equal distance the wall later in the list, as a scan
// in list order that accepts every hit not beyond the best so far would end with.
class RayChoice {
 public:
  RayChoice(const Vec2& origin, float c, float s, float best) : origin_(origin), c_(c), s_(s), best_(best) {}

  void offer(const map::MapSegment& w, std::int64_t wall) {
    const float ex = w.x2 - w.x1;
    const float ey = w.y2 - w.y1;
    const float den = ey * c_ - ex * s_;
    if (std::fabs(den) < 1e-6F) {
      return;  // parallel to the ray
    }
    const float ax = w.x1 - origin_.x;
    const float ay = w.y1 - origin_.y;
    const float t = (ax * ey - ay * ex) / den;
    if (t < 0.0F || t > best_ || (t == best_ && wall < wall_)) {
      return;
    }
    const float along_wall = (ax * s_ - ay * c_) / den;
    if (along_wall < 0.0F || along_wall > 1.0F) {
      return;
    }
    best_ = t;
    wall_ = wall;
  }
  const float& best() const { return best_; }

 private:
  Vec2 origin_;
  float c_;
  float s_;
  float best_;
  std::int64_t wall_ = -1;
};

// What RayChoice ends with after offering every wall in list order, starting from `best`. A
// block of walls is copied into arrays, their hit distances are computed without branches (the
// compiler does several walls at once), then folded in list order with RayChoice's acceptance
// rule: the same bits, ties, -0.0 and NaN included. Compiled once per vector level below; only
// subtractions, multiplications, divisions and comparisons, which round alike at every width.
[[gnu::always_inline]] inline float scanRayBody(const Vec2& origin, float c, float s, float best,
                                                const WallList& walls) {
  constexpr std::size_t kBlock = 32;
  std::array<float, kBlock> ax{};
  std::array<float, kBlock> ay{};
  std::array<float, kBlock> ex{};
  std::array<float, kBlock> ey{};
  std::array<float, kBlock> den{};
  std::array<float, kBlock> t{};
  std::array<float, kBlock> along_wall{};
  std::array<std::int32_t, kBlock> hit{};
  for (std::size_t first = 0; first < walls.size(); first += kBlock) {
    const std::size_t count = std::min(kBlock, walls.size() - first);
    for (std::size_t k = 0; k < count; ++k) {
      const map::MapSegment& w = walls[first + k].segment;
      ax[k] = w.x1 - origin.x;
      ay[k] = w.y1 - origin.y;
      ex[k] = w.x2 - w.x1;
      ey[k] = w.y2 - w.y1;
    }
    for (std::size_t k = 0; k < kBlock; ++k) {  // whole blocks vectorise; lanes past count go unused
      den[k] = ey[k] * c - ex[k] * s;
      t[k] = (ax[k] * ey[k] - ay[k] * ex[k]) / den[k];
      along_wall[k] = (ax[k] * s - ay[k] * c) / den[k];
      // Every test but the one against the best so far, as a mask (& rather than &&: no branches).
      hit[k] = static_cast<std::int32_t>(!(std::fabs(den[k]) < 1e-6F)) & static_cast<std::int32_t>(!(t[k] < 0.0F)) &
               static_cast<std::int32_t>(!(along_wall[k] < 0.0F)) & static_cast<std::int32_t>(!(along_wall[k] > 1.0F));
    }
    for (std::size_t k = 0; k < count; ++k) {
      // A later wall at the same distance replaces the earlier one, as in the scan.
      const bool accepted = (hit[k] & static_cast<std::int32_t>(!(t[k] > best))) != 0;
      best = accepted ? t[k] : best;
    }
  }
  return best;
}

using ScanRay = float (*)(const Vec2& origin, float c, float s, float best, const WallList& walls);

float scanRayGeneric(const Vec2& origin, float c, float s, float best, const WallList& walls) {
  return scanRayBody(origin, c, s, best, walls);
}

#if LIBTRQ_CPU_DISPATCH
LIBTRQ_FOR_X86_64_V3 float scanRayV3(const Vec2& origin, float c, float s, float best, const WallList& walls) {
  return scanRayBody(origin, c, s, best, walls);
}

LIBTRQ_FOR_X86_64_V4 float scanRayV4(const Vec2& origin, float c, float s, float best, const WallList& walls) {
  return scanRayBody(origin, c, s, best, walls);
}
#endif

ScanRay scanRayAt(simd::VectorLevel level) {
#if LIBTRQ_CPU_DISPATCH
  switch (level) {
    case simd::VectorLevel::kX86_64V4:
      return scanRayV4;
    case simd::VectorLevel::kX86_64V3:
      return scanRayV3;
    case simd::VectorLevel::kGeneric:
      break;
  }
#else
  static_cast<void>(level);
#endif
  return scanRayGeneric;
}

}  // namespace

simd::VectorLevel rayScanLevel() {
  static const simd::VectorLevel level = simd::widestVectorLevel();
  return level;
}

namespace {

// Chosen on the first ray, once for the process (static locals, so a ray cast from another
// static initialiser finds it chosen too).
float scanRay(const Vec2& origin, float c, float s, float best, const WallList& walls) {
  static const ScanRay chosen = scanRayAt(rayScanLevel());
  return chosen(origin, c, s, best, walls);
}

}  // namespace

float scanRayAtLevel(simd::VectorLevel level, const Vec2& origin, float heading, float max_range,
                     const WallList& walls) {
  if (level > rayScanLevel()) {
    throw std::invalid_argument(std::string("ray scan level ") + simd::vectorLevelName(level) +
                                " is wider than this processor runs (" + simd::vectorLevelName(rayScanLevel()) +
                                ")");
  }
  return scanRayAt(level)(origin, std::cos(heading), std::sin(heading), max_range, walls);
}

Vec2 sensorWorldPosition(const Pose2D& pose, const RobotConfig& robot, const SensorMount& mount) {
  const Pose2D point = composePose(pose, mount.forward_cm - robot.rotation_center_forward_cm,
                                   mount.strafe_cm - robot.rotation_center_strafe_cm, 0.0F);
  return Vec2(point.x, point.y);
}

float castRay(const Vec2& origin, float heading, float max_range, const WallList& walls, const WallIndex* index,
              const FootprintObstacles* obstacles) {
  const float c = std::cos(heading);
  const float s = std::sin(heading);
  float best = max_range;
  if (index != nullptr) {
    RayChoice choice(origin, c, s, max_range);
    const auto offer = [&](std::size_t wall) { choice.offer(walls[wall].segment, static_cast<std::int64_t>(wall)); };
    best = index->visitAlongRay(origin, c, s, max_range, choice.best(), offer) ? choice.best()
                                                                                : scanRay(origin, c, s, max_range, walls);
  } else {
    best = scanRay(origin, c, s, max_range, walls);
  }
  if (obstacles != nullptr) {
    // Only footprints nearer than the nearest wall can change the answer. They rank after
    // every wall, so which wall gave `best` plays no part in their ties.
    RayChoice choice(origin, c, s, best);
    for (const ObstacleEdge& edge : obstacles->alongRay(origin, c, s, best)) {
      choice.offer(edge.wall->segment, static_cast<std::int64_t>(walls.size() + edge.number));
    }
    best = choice.best();
  }
  return best;
}

std::uint16_t distanceToAnalog(float d, float max_range) {
  const float value = rangeCurve(d, max_range);
  // NaN (from a NaN pose) reads 0 rather than converting an undefined value.
  return static_cast<std::uint16_t>(value > 1023.0F ? 1023.0F : (value >= 0.0F ? value : 0.0F));
}

std::uint16_t lineReading(const map::WorldMap& map, const Vec2& point) {
  return map::isOnLine(map, point.x, point.y) ? kLineOnValue : kLineOffValue;
}

std::uint16_t distanceReading(const SensorSlot& slot, const Vec2& point, float robot_heading, const WallList& walls,
                              const WallIndex* index, const FootprintObstacles* obstacles) {
  const float distance =
      castRay(point, slot.mount_angle_rad + robot_heading, slot.max_range_cm, walls, index, obstacles);
  return distanceToAnalog(distance, slot.max_range_cm);
}

}  // namespace libtrq::sim
