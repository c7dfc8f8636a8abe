#pragma once

// The least code that does a simulator step's wall work: one footprint box test against the
// walls and four range rays, with the simulator's arithmetic (so the readings come out the same)
// and none of its bookkeeping. Three forms: a plain scalar scan over the wall list, a branch-free
// scan over wall arrays that the compiler vectorises, and a scalar test of only the walls that
// the wall index hands out (the reference for maps large enough to be indexed).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "wall_collision.hpp"
#include "wall_index.hpp"

namespace libtrq::sim::bench {

inline constexpr float kParallelDen = 1e-6F;  // a ray this close to parallel misses the wall
inline constexpr float kTouch = 1e-6F;        // overlap below this is no contact

/// The walls as one array per value, for the vectorised scan.
struct WallArrays {
  std::vector<float> x1, y1, ex, ey, ux, uy, length;

  explicit WallArrays(const WallList& walls) {
    for (const Wall& wall : walls) {
      const map::MapSegment& s = wall.segment;
      x1.push_back(s.x1);
      y1.push_back(s.y1);
      ex.push_back(s.x2 - s.x1);
      ey.push_back(s.y2 - s.y1);
      ux.push_back(wall.direction.x);
      uy.push_back(wall.direction.y);
      length.push_back(wall.length);
    }
  }
  std::size_t size() const { return x1.size(); }
};

/// A ray from (ox, oy) along (c, s).
struct Ray {
  float ox, oy, c, s, max_range;
};

/// Distance along the ray to one wall, or max_range when it misses.
inline float rayHit(const Ray& r, float x1, float y1, float ex, float ey) {
  const float den = ey * r.c - ex * r.s;
  const float ax = x1 - r.ox;
  const float ay = y1 - r.oy;
  const float t = (ax * ey - ay * ex) / den;
  const float along = (ax * r.s - ay * r.c) / den;
  const bool hits = std::fabs(den) >= kParallelDen && t >= 0.0F && along >= 0.0F && along <= 1.0F;
  return hits ? t : r.max_range;
}

/// Depth of the box in one wall when the step (sx, sy) runs into it, else 0.
inline float boxDepth(const FootprintBox& b, float sx, float sy, float x1, float y1, float ux, float uy,
                      float length) {
  const float ox = b.centre.x - x1;
  const float oy = b.centre.y - y1;
  const float along = ox * ux + oy * uy;
  const float reach = std::fabs(ux * b.side_axis.x + uy * b.side_axis.y) * b.half_width +
                      std::fabs(ux * b.forward_axis.x + uy * b.forward_axis.y) * b.half_length;
  const float across = ox * -uy + oy * ux;
  const float radius = std::fabs(-uy * b.side_axis.x + ux * b.side_axis.y) * b.half_width +
                       std::fabs(-uy * b.forward_axis.x + ux * b.forward_axis.y) * b.half_length;
  const float into = (across >= 0.0F ? 1.0F : -1.0F) * (sx * -uy + sy * ux);
  const bool hit = length > kTouch && along + reach >= 0.0F && along - reach <= length &&
                   radius - kTouch > std::fabs(across) && into < -kTouch;
  return hit ? radius - std::fabs(across) : 0.0F;
}

inline float scalarRay(const Ray& r, const WallList& walls) {
  float best = r.max_range;
  for (const Wall& wall : walls) {
    const map::MapSegment& s = wall.segment;
    best = std::min(best, rayHit(r, s.x1, s.y1, s.x2 - s.x1, s.y2 - s.y1));
  }
  return best;
}

inline float scalarBox(const FootprintBox& b, float sx, float sy, const WallList& walls) {
  float deepest = 0.0F;
  for (const Wall& wall : walls) {
    deepest = std::max(deepest, boxDepth(b, sx, sy, wall.segment.x1, wall.segment.y1, wall.direction.x,
                                         wall.direction.y, wall.length));
  }
  return deepest;
}

inline float vectorRay(const Ray& r, const WallArrays& w) {
  float best = r.max_range;
  const std::size_t n = w.size();
#pragma omp simd reduction(min : best)
  for (std::size_t i = 0; i < n; ++i) {
    best = std::min(best, rayHit(r, w.x1[i], w.y1[i], w.ex[i], w.ey[i]));
  }
  return best;
}

inline float vectorBox(const FootprintBox& b, float sx, float sy, const WallArrays& w) {
  float deepest = 0.0F;
  const std::size_t n = w.size();
#pragma omp simd reduction(max : deepest)
  for (std::size_t i = 0; i < n; ++i) {
    deepest = std::max(deepest, boxDepth(b, sx, sy, w.x1[i], w.y1[i], w.ux[i], w.uy[i], w.length[i]));
  }
  return deepest;
}

/// The walls the index hands out for the ray, tested one by one; a scan when it cannot answer.
inline float indexedRay(const Ray& r, const WallList& walls, const WallIndex& index) {
  float best = r.max_range;
  const auto test = [&](std::size_t i) {
    const map::MapSegment& s = walls[i].segment;
    best = std::min(best, rayHit(r, s.x1, s.y1, s.x2 - s.x1, s.y2 - s.y1));
  };
  if (!index.visitAlongRay(Vec2(r.ox, r.oy), r.c, r.s, r.max_range, best, test)) {
    return scalarRay(r, walls);
  }
  return best;
}

inline float indexedBox(const FootprintBox& b, float sx, float sy, const WallList& walls, const WallIndex& index) {
  float deepest = 0.0F;
  const auto test = [&](std::size_t i) {
    const Wall& w = walls[i];
    deepest = std::max(deepest, boxDepth(b, sx, sy, w.segment.x1, w.segment.y1, w.direction.x, w.direction.y, w.length));
  };
  if (!index.visitNear(b.centre, b.half_length + b.half_width, test)) {
    return scalarBox(b, sx, sy, walls);
  }
  return deepest;
}

}  // namespace libtrq::sim::bench
