#include "wall_collision.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdio>

#include "footprint_obstacles.hpp"
#include "geometry.hpp"
#include "wall_index.hpp"

namespace libtrq::sim {

namespace {

constexpr float kEpsilon = 1e-6F;
constexpr float kMaxStepCm = 1.0F;
constexpr float kMaxTurnRad = 0.0872664675F;  // 5°

using map::MapSegment;

float dot(const Vec2& a, const Vec2& b) { return a.x * b.x + a.y * b.y; }

MapSegment thinWall(float x1, float y1, float x2, float y2) { return MapSegment{map::WALL, x1, y1, x2, y2, 0.0F}; }

void addWallOutline(const MapSegment& s, WallList& walls) {
  const float width = std::max(s.stroke_width_cm, 0.0F);
  if (width < 0.01F) {
    walls.emplace_back(thinWall(s.x1, s.y1, s.x2, s.y2));
    return;
  }
  const float dx = s.x2 - s.x1;
  const float dy = s.y2 - s.y1;
  const float length = std::hypot(dx, dy);
  if (length <= kEpsilon) {
    walls.emplace_back(thinWall(s.x1, s.y1, s.x2, s.y2));
    return;
  }
  const float ox = width / 2.0F * -dy / length;
  const float oy = width / 2.0F * dx / length;
  walls.emplace_back(thinWall(s.x1 + ox, s.y1 + oy, s.x2 + ox, s.y2 + oy));
  walls.emplace_back(thinWall(s.x2 + ox, s.y2 + oy, s.x2 - ox, s.y2 - oy));
  walls.emplace_back(thinWall(s.x2 - ox, s.y2 - oy, s.x1 - ox, s.y1 - oy));
  walls.emplace_back(thinWall(s.x1 - ox, s.y1 - oy, s.x1 + ox, s.y1 + oy));
}

// Distance from the wall's line (through p1) to the box centre along n, minus the box's reach along n.
float separationAlong(const FootprintBox& box, const MapSegment& wall, const Vec2& n) {
  const Vec2 offset(box.centre.x - wall.x1, box.centre.y - wall.y1);
  return dot(offset, n) -
         (std::fabs(dot(box.forward_axis, n)) * box.half_length + std::fabs(dot(box.side_axis, n)) * box.half_width);
}

bool changed(const Vec2& moved, float dtheta) {
  return std::fabs(moved.x) > kEpsilon || std::fabs(moved.y) > kEpsilon || std::fabs(normalizeAngle(dtheta)) > kEpsilon;
}

void reportIterationLimit(const Pose2D& cur) {
  std::fprintf(stderr, "[kestrix-sim] simulateSegment: hit iteration limit (%d); physics truncated at (%.1f, %.1f)\n",
               kSegmentIterationLimit, static_cast<double>(cur.x), static_cast<double>(cur.y));
}

// The deepest contact that the step s runs into; on equal depth the wall earlier in the list.
class BlockingChoice {
 public:
  explicit BlockingChoice(const Vec2& step) : step_(step) {}

  void offer(const WallContact& contact, std::size_t wall) {
    if (contact.hit && dot(step_, contact.normal) < -kEpsilon &&
        (!best_.hit || contact.depth > best_.depth || (contact.depth == best_.depth && wall < wall_))) {
      best_ = contact;
      wall_ = wall;
    }
  }
  const WallContact& best() const { return best_; }
  std::size_t wall() const { return wall_; }

 private:
  Vec2 step_;
  WallContact best_;
  std::size_t wall_ = 0;
};

// A wall can only be hit when some point of it lies within this distance of the box centre:
// the hit tests the box's extent on the wall's direction and normal, at most hl + hw each way
// together. NaN when the bound does not hold (negative or non-finite extents or axes).
float reachBound(const FootprintBox& box) {
  const bool sound = box.half_length >= 0.0F && box.half_width >= 0.0F && std::isfinite(box.forward_axis.x) &&
                     std::isfinite(box.forward_axis.y);
  return sound ? box.half_length + box.half_width : std::nanf("");
}

// The contact that blocks the step and what it was: a wall, or the owner of an obstacle edge.
struct Blocking {
  WallContact contact;
  std::uint32_t obstacle = kNoObstacle;
  float approach = 0.0F;  ///< of an obstacle edge: how far the step came towards it
};

Blocking blockingContact(const FootprintBox& box, const WallList& walls, const WallIndex* index,
                         const FootprintObstacles* obstacles, const Vec2& s) {
  BlockingChoice choice(s);
  const auto offer = [&](std::size_t wall) { choice.offer(testWallContact(box, walls[wall]), wall); };
  const float reach = reachBound(box);
  if (index == nullptr || !index->visitNear(box.centre, reach, offer)) {
    for (std::size_t wall = 0; wall < walls.size(); ++wall) {
      offer(wall);
    }
  }
  if (obstacles == nullptr) {
    return Blocking{choice.best()};
  }
  // Obstacle edges rank after every wall: on equal depth the wall blocks.
  const ObstacleContact other = obstacles->blockingContact(box, s);
  if (other.contact.hit && (!choice.best().hit || other.contact.depth > choice.best().depth)) {
    return Blocking{other.contact, other.owner, other.approach};
  }
  return Blocking{choice.best()};
}

// Heading of a robot that another robot's footprint made slide along `u`: along that side when
// it heads within 45° of it, in the sense nearer its heading (a reversing robot keeps
// reversing), else unchanged. A wall turns it along the wall whatever the angle; but a step
// into a side it meets nearly head-on leaves a rest along the side that only rounding decides,
// and turning the robot to face that way would swing it by a quarter or a half turn.
float headingAlongObstacle(float theta, const Vec2& u) {
  constexpr float kCos45 = 0.70710677F;
  const float along = std::cos(theta) * u.x + std::sin(theta) * u.y;
  if (std::fabs(along) < kCos45) {
    return theta;
  }
  return along >= 0.0F ? std::atan2(u.y, u.x) : std::atan2(-u.y, -u.x);
}

}  // namespace

Wall::Wall(const MapSegment& thin_segment) : segment(thin_segment) {
  const float dx = segment.x2 - segment.x1;
  const float dy = segment.y2 - segment.y1;
  length = std::hypot(dx, dy);
  if (length > kEpsilon) {
    direction = Vec2(dx / length, dy / length);
  }
}

WallList buildWalls(const map::WorldMap& map) {
  WallList walls;
  for (const MapSegment& segment : map.segments) {
    if (segment.kind == map::WALL) {
      addWallOutline(segment, walls);
    }
  }
  const float w = map.table_width_cm;
  const float h = map.table_height_cm;
  if (w > 0.0F && h > 0.0F) {
    walls.emplace_back(thinWall(0.0F, 0.0F, w, 0.0F));
    walls.emplace_back(thinWall(w, 0.0F, w, h));
    walls.emplace_back(thinWall(w, h, 0.0F, h));
    walls.emplace_back(thinWall(0.0F, h, 0.0F, 0.0F));
  }
  return walls;
}

FootprintBox footprintBox(const Pose2D& pose, const RobotConfig& robot) {
  const BoxFrame<float> frame =
      boxFrame(pose.x, pose.y, pose.theta, robot.rotation_center_forward_cm, robot.rotation_center_strafe_cm);
  FootprintBox box;
  box.centre = Vec2(frame.centre_x, frame.centre_y);
  box.forward_axis = Vec2(frame.cos, frame.sin);
  box.side_axis = Vec2(-frame.sin, frame.cos);
  box.half_length = robot.length_cm * 0.5F;
  box.half_width = robot.width_cm * 0.5F;
  return box;
}

std::array<Vec2, 4> boxCorners(const FootprintBox& box) {
  const auto points = boxCornerPoints(box.centre.x, box.centre.y, box.forward_axis.x, box.forward_axis.y,
                                      box.side_axis.x, box.side_axis.y, box.half_length, box.half_width);
  return {Vec2(points[0][0], points[0][1]), Vec2(points[1][0], points[1][1]), Vec2(points[2][0], points[2][1]),
          Vec2(points[3][0], points[3][1])};
}

WallContact testWallContact(const FootprintBox& box, const Wall& wall) {
  WallContact contact;
  contact.segment = wall.segment;
  if (wall.length <= kEpsilon) {
    return contact;
  }
  const Vec2& u = wall.direction;
  const Vec2 n(-u.y, u.x);
  const Vec2 offset(box.centre.x - wall.segment.x1, box.centre.y - wall.segment.y1);
  const float along = dot(offset, u);
  const float reach = std::fabs(dot(u, box.side_axis)) * box.half_width +
                      std::fabs(dot(u, box.forward_axis)) * box.half_length;
  if (along + reach < 0.0F || along - reach > wall.length) {
    return contact;
  }
  const float across = dot(offset, n);
  const float radius = std::fabs(dot(n, box.side_axis)) * box.half_width +
                       std::fabs(dot(n, box.forward_axis)) * box.half_length;
  if (radius - kEpsilon <= std::fabs(across)) {
    return contact;
  }
  contact.hit = true;
  contact.normal = across >= 0.0F ? n : Vec2(-n.x, -n.y);
  contact.depth = radius - std::fabs(across);
  contact.direction = u;
  return contact;
}

WallContact testWallContact(const Pose2D& pose, const RobotConfig& robot, const MapSegment& segment) {
  return testWallContact(footprintBox(pose, robot), Wall(segment));
}

Sweep sweepFootprint(const Pose2D& start, const Pose2D& target, const RobotConfig& robot, const WallList& walls,
                     const WallIndex* index, const FootprintObstacles* obstacles) {
  Pose2D cur = start;
  Vec2 rem(target.x - start.x, target.y - start.y);
  float dtheta = normalizeAngle(target.theta - start.theta);
  int k = 0;
  Sweep sweep;
  std::vector<Pose2D>& visited = sweep.visited;
  while (true) {
    ++k;
    const float dist = std::hypot(rem.x, rem.y);
    if (dist <= kEpsilon && std::fabs(dtheta) <= kEpsilon) {
      break;
    }
    const float step = dist > kEpsilon ? std::min(dist, kMaxStepCm) : 0.0F;
    const float turn =
        std::fabs(dtheta) > kEpsilon ? std::copysign(std::min(std::fabs(dtheta), kMaxTurnRad), dtheta) : 0.0F;
    const Vec2 s = dist > kEpsilon ? Vec2(rem.x / dist * step, rem.y / dist * step) : Vec2();
    Pose2D cand(cur.x + s.x, cur.y + s.y, normalizeAngle(cur.theta + turn));

    // Turning in place is never blocked.
    const FootprintBox box = footprintBox(cand, robot);
    const Blocking blocking = step > kEpsilon ? blockingContact(box, walls, index, obstacles, s) : Blocking{};
    const WallContact& contact = blocking.contact;
    if (!contact.hit) {
      cur = cand;
      rem = Vec2(rem.x - s.x, rem.y - s.y);
      dtheta = normalizeAngle(dtheta - turn);
      if (step > kEpsilon || std::fabs(turn) > kEpsilon) {
        visited.push_back(cur);
      }
    } else {
      if (blocking.obstacle == kNoObstacle) {
        sweep.wall_contact = true;
      } else {
        sweep.obstacle = std::min(sweep.obstacle, blocking.obstacle);
      }
      float gap = separationAlong(box, contact.segment, contact.normal);
      if (blocking.obstacle != kNoObstacle) {
        gap = std::max(gap, -blocking.approach);  // out of another robot no farther than the step went in
      }
      if (gap < 0.0F) {
        cand.x += contact.normal.x * -gap;
        cand.y += contact.normal.y * -gap;
      }
      if (obstacles != nullptr) {
        // Pushed out of one footprint or wall into another robot: squeezed, it stays where it
        // was instead of bouncing between the two until the iteration limit.
        const std::uint32_t squeezed_by = obstacles->newOverlap(footprintBox(cand, robot));
        if (squeezed_by != kNoObstacle) {
          sweep.obstacle = std::min(sweep.obstacle, squeezed_by);
          break;
        }
      }
      const Vec2 moved(cand.x - cur.x, cand.y - cur.y);
      rem = Vec2(rem.x - moved.x, rem.y - moved.y);
      Vec2 u = contact.direction;
      if (dot(rem, u) < 0.0F) {
        u = Vec2(-u.x, -u.y);
      }
      const float slide = dot(rem, u);
      if (slide > kEpsilon) {
        // Face along the wall in the sliding direction (along a robot: see headingAlongObstacle);
        // pending rotation is dropped.
        const float psi =
            blocking.obstacle != kNoObstacle ? headingAlongObstacle(cand.theta, u) : std::atan2(u.y, u.x);
        if (changed(moved, psi - cur.theta)) {
          visited.emplace_back(cand.x, cand.y, psi);
        }
        cur = Pose2D(cand.x, cand.y, psi);
        rem = Vec2(u.x * slide, u.y * slide);
        dtheta = 0.0F;
      } else {
        if (changed(moved, cand.theta - cur.theta)) {
          visited.push_back(cand);
        }
        break;
      }
    }
    if (k >= kSegmentIterationLimit) {
      break;
    }
  }
  if (k >= kSegmentIterationLimit) {
    reportIterationLimit(cur);
  }
  return sweep;
}

std::vector<Pose2D> simulateSegment(const Pose2D& start, const Pose2D& target, const RobotConfig& robot,
                                    const WallList& walls, const WallIndex* index) {
  return sweepFootprint(start, target, robot, walls, index).visited;
}

namespace {

bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

bool sameSegmentBits(const map::MapSegment& a, const map::MapSegment& b) {
  return a.kind == b.kind && sameBits(a.x1, b.x1) && sameBits(a.y1, b.y1) && sameBits(a.x2, b.x2) &&
         sameBits(a.y2, b.y2) && sameBits(a.stroke_width_cm, b.stroke_width_cm);
}

}  // namespace

bool sameMapBits(const map::WorldMap& a, const map::WorldMap& b) {
  // Value by value, never the padding after a segment's kind, which copies need not carry over.
  // Bits rather than ==, so that 0.0 and -0.0, from which the walls are built differently, differ.
  return sameBits(a.table_width_cm, b.table_width_cm) && sameBits(a.table_height_cm, b.table_height_cm) &&
         std::equal(a.segments.begin(), a.segments.end(), b.segments.begin(), b.segments.end(), sameSegmentBits);
}

const WallList& WallCache::walls(const map::WorldMap& map) {
  // Compared on every tick and reading, so it must be cheap even for a thousand segments.
  const bool same = built_ && sameMapBits(map, source_);
  if (!same) {
    walls_ = buildWalls(map);
    index_ = std::make_shared<const WallIndex>(walls_);
    if (!index_->active()) {
      index_.reset();
    }
    source_ = map;
    built_ = true;
  }
  return walls_;
}

}  // namespace libtrq::sim
