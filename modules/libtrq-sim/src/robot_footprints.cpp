#include "robot_footprints.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "band_crossing.hpp"

namespace libtrq::sim {

namespace {

// Slack for single-precision rounding of the corners and of the callers' tests, cm: generous,
// since a query may return more than it must.
double roundingSlack(double scale) { return 0.5 + 1e-5 * scale; }

// Outline of the box as four thin walls, traced as a thick wall's outline is (back-left to
// front-left first); the edges run along the box's axes, so their directions and lengths need
// no square root.
std::array<Wall, 4> outlineOf(const FootprintBox& box) {
  const auto [front_left, back_left, back_right, front_right] = boxCorners(box);
  const Vec2& f = box.forward_axis;
  const Vec2& s = box.side_axis;
  const float length = 2.0F * box.half_length;
  const float width = 2.0F * box.half_width;
  const auto edge = [](const Vec2& from, const Vec2& to, float size, const Vec2& direction) {
    return Wall(map::MapSegment{map::WALL, from.x, from.y, to.x, to.y, 0.0F}, size, direction);
  };
  return {edge(back_left, front_left, length, f), edge(front_left, front_right, width, Vec2(-s.x, -s.y)),
          edge(front_right, back_right, length, Vec2(-f.x, -f.y)), edge(back_right, back_left, width, s)};
}

bool finite(const Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// Half the extent of the box along a unit axis.
float extentAlong(const FootprintBox& box, const Vec2& axis) {
  return std::fabs(box.forward_axis.x * axis.x + box.forward_axis.y * axis.y) * box.half_length +
         std::fabs(box.side_axis.x * axis.x + box.side_axis.y * axis.y) * box.half_width;
}

// Squared distance from p to the segment a -> b.
double squaredDistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax;
  const double dy = by - ay;
  const double length2 = dx * dx + dy * dy;
  const double t = length2 > 0.0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / length2, 0.0, 1.0) : 0.0;
  const double ex = px - (ax + t * dx);
  const double ey = py - (ay + t * dy);
  return ex * ex + ey * ey;
}

constexpr float kApproachEpsilon = 1e-6F;  // cm; a step must come closer than this to run into an edge, as at a wall

// The contact the step drove deepest, on equal depth the lowest edge number.
class DeepestEntry {
 public:
  void offer(const WallContact& contact, float approach, const ObstacleEdge& edge) {
    const float entry = std::min(contact.depth, approach);
    if (!best_.contact.hit || entry > entry_ || (entry == entry_ && edge.number < number_)) {
      best_ = ObstacleContact{contact, edge.owner, approach};
      entry_ = entry;
      number_ = edge.number;
    }
  }
  const ObstacleContact& best() const { return best_; }

 private:
  ObstacleContact best_;
  float entry_ = 0.0F;
  std::uint32_t number_ = 0;
};

// As the wall sweep bounds the reach of a footprint: NaN (every robot) when the bound does not hold.
float reachOf(const FootprintBox& box) {
  const bool sound = box.half_length >= 0.0F && box.half_width >= 0.0F && std::isfinite(box.forward_axis.x) &&
                     std::isfinite(box.forward_axis.y);
  return sound ? box.half_length + box.half_width : std::nanf("");
}

constexpr double kCoordinateLimit = 1e7;  // cm; the grid covers robots within it, others go off the grid

// Whether testWallContact can find `box` on an edge of `other`'s outline. Every edge test asks the
// box to reach across the edge's line and to overlap the edge along it; for the four edges that
// needs the box centre within (half size + the box's extent) of `other`'s centre along both of
// `other`'s axes. Decided in double with slack for the single-precision corners; anything not
// finite, negative in size or too far out for that slack may meet.
bool mayMeetOutline(const FootprintBox& box, const FootprintBox& other) {
  const double dx = static_cast<double>(box.centre.x) - other.centre.x;
  const double dy = static_cast<double>(box.centre.y) - other.centre.y;
  const double scale =
      std::max({std::fabs(static_cast<double>(box.centre.x)), std::fabs(static_cast<double>(box.centre.y)),
                std::fabs(static_cast<double>(other.centre.x)), std::fabs(static_cast<double>(other.centre.y)),
                static_cast<double>(box.half_length) + box.half_width,
                static_cast<double>(other.half_length) + other.half_width});
  const bool sized = box.half_length >= 0.0F && box.half_width >= 0.0F && other.half_length >= 0.0F &&
                     other.half_width >= 0.0F;
  if (!sized || !(scale < kCoordinateLimit)) {
    return true;  // also every NaN
  }
  const double slack = roundingSlack(scale);
  for (const auto& [axis, half] : {std::pair{other.forward_axis, other.half_length},
                                   std::pair{other.side_axis, other.half_width}}) {
    const double gap = std::fabs(dx * axis.x + dy * axis.y) - half - extentAlong(box, axis);
    if (gap > slack) {
      return false;  // a NaN axis or extent never gets here
    }
  }
  return true;
}

}  // namespace

bool footprintsOverlap(const FootprintBox& a, const FootprintBox& b) {
  constexpr float kTouch = 1e-4F;
  const Vec2 offset(b.centre.x - a.centre.x, b.centre.y - a.centre.y);
  for (const Vec2& axis : {a.forward_axis, a.side_axis, b.forward_axis, b.side_axis}) {
    const float gap = std::fabs(offset.x * axis.x + offset.y * axis.y) - extentAlong(a, axis) - extentAlong(b, axis);
    if (!(gap < -kTouch)) {
      return false;
    }
  }
  return true;
}

void RobotFootprints::place(std::uint32_t robot, const FootprintBox& box) {
  if (robot == robots_.size()) {
    robots_.push_back(Footprint{box, outlineOf(box), std::hypot(box.half_length, box.half_width), -1});
    rebuildGrid();
    return;
  }
  Footprint& footprint = robots_[robot];
  footprint.box = box;
  footprint.edges = outlineOf(box);
  if (!gridActive()) {
    return;
  }
  const int cell = cellOf(box.centre);
  if (cell == footprint.cell) {
    return;
  }
  std::vector<std::uint32_t>& from = footprint.cell >= 0 ? cells_[footprint.cell] : off_grid_;
  from.erase(std::find(from.begin(), from.end(), robot));
  (cell >= 0 ? cells_[cell] : off_grid_).push_back(robot);
  footprint.cell = cell;
}

void RobotFootprints::setGridEnabled(bool enabled) {
  grid_enabled_ = enabled;
  rebuildGrid();
}

void RobotFootprints::rebuildGrid() {
  cols_ = rows_ = 0;
  cells_.clear();
  off_grid_.clear();
  max_radius_ = 0.0F;
  double lo_x = std::numeric_limits<double>::infinity();
  double lo_y = lo_x;
  double hi_x = -lo_x;
  double hi_y = -lo_x;
  for (Footprint& footprint : robots_) {
    footprint.cell = -1;
    max_radius_ = std::max(max_radius_, footprint.radius);
    const Vec2& c = footprint.box.centre;
    if (finite(c) && std::fabs(c.x) < kCoordinateLimit && std::fabs(c.y) < kCoordinateLimit) {
      lo_x = std::min(lo_x, static_cast<double>(c.x));
      lo_y = std::min(lo_y, static_cast<double>(c.y));
      hi_x = std::max(hi_x, static_cast<double>(c.x));
      hi_y = std::max(hi_y, static_cast<double>(c.y));
    }
  }
  if (!grid_enabled_ || robots_.size() < kGridMinRobots || !(lo_x <= hi_x) || !std::isfinite(max_radius_)) {
    return;
  }
  // Cells about a robot across, the grid a margin larger than where the robots stand now, and
  // no more cells than a few per robot.
  cell_ = 2.0 * max_radius_ + 1.0;
  const double margin = 4.0 * cell_;
  const double width = hi_x - lo_x + 2.0 * margin;
  const double height = hi_y - lo_y + 2.0 * margin;
  const double max_cells = std::max<double>(1024.0, 4.0 * static_cast<double>(robots_.size()));
  cell_ = std::max(cell_, std::sqrt(width * height / max_cells));
  origin_x_ = lo_x - margin;
  origin_y_ = lo_y - margin;
  cols_ = std::max(1, static_cast<int>(std::ceil(width / cell_)));
  rows_ = std::max(1, static_cast<int>(std::ceil(height / cell_)));
  cells_.assign(static_cast<std::size_t>(cols_) * rows_, {});
  for (std::uint32_t robot = 0; robot < robots_.size(); ++robot) {
    Footprint& footprint = robots_[robot];
    footprint.cell = cellOf(footprint.box.centre);
    (footprint.cell >= 0 ? cells_[footprint.cell] : off_grid_).push_back(robot);
  }
}

int RobotFootprints::cellOf(const Vec2& centre) const {
  if (!finite(centre)) {
    return -1;
  }
  const CellSpan span = cellsOf(centre.x, centre.x, centre.y, centre.y);
  return span.row_lo * cols_ + span.col_lo;
}

RobotFootprints::CellSpan RobotFootprints::cellsOf(double x_lo, double x_hi, double y_lo, double y_hi) const {
  // Clamped to the border cells: a border cell also holds every robot beyond it.
  const auto index = [this](double value, double origin, int count) {
    const double cell = std::floor((value - origin) / cell_);
    return static_cast<int>(std::clamp(cell, 0.0, static_cast<double>(count - 1)));
  };
  return CellSpan{index(x_lo, origin_x_, cols_), index(x_hi, origin_x_, cols_), index(y_lo, origin_y_, rows_),
                  index(y_hi, origin_y_, rows_)};
}

void RobotFootprints::addEdges(std::uint32_t robot) const {
  const std::array<Wall, 4>& edges = robots_[robot].edges;
  for (std::uint32_t k = 0; k < edges.size(); ++k) {
    found_.push_back(ObstacleEdge{&edges[k], robot, robot * 4 + k});
  }
}

std::span<const ObstacleEdge> RobotFootprints::everyOther(std::uint32_t self) const {
  found_.clear();
  for (std::uint32_t robot = 0; robot < robots_.size(); ++robot) {
    if (robot != self) {
      addEdges(robot);
    }
  }
  return found_;
}

template <class Keep, class Visit>
void RobotFootprints::forEachKept(std::uint32_t self, const CellSpans& cells, Keep&& keep, Visit&& visit) const {
  const auto offer = [&](std::uint32_t robot) {
    if (robot != self && keep(robots_[robot])) {
      visit(robot);
    }
  };
  if (!gridActive()) {
    for (std::uint32_t robot = 0; robot < robots_.size(); ++robot) {
      offer(robot);
    }
    return;
  }
  for (int row = cells.row_lo; row <= cells.row_hi; ++row) {
    const auto [col_lo, col_hi] = cells.columns(row);
    for (int col = col_lo; col <= col_hi; ++col) {
      for (const std::uint32_t robot : cells_[static_cast<std::size_t>(row) * cols_ + col]) {
        offer(robot);
      }
    }
  }
  for (const std::uint32_t robot : off_grid_) {
    offer(robot);  // not placed in a cell: tested wherever the query is
  }
}

template <class Keep>
std::span<const ObstacleEdge> RobotFootprints::gather(std::uint32_t self, const CellSpans& cells, Keep&& keep) const {
  found_.clear();
  forEachKept(self, cells, keep, [this](std::uint32_t robot) { addEdges(robot); });
  return found_;
}

template <class Visit>
void RobotFootprints::forEachNear(std::uint32_t self, const Vec2& centre, float radius, Visit&& visit) const {
  if (!finite(centre) || !std::isfinite(radius)) {
    for (std::uint32_t robot = 0; robot < robots_.size(); ++robot) {
      if (robot != self) {
        visit(robot);  // grid or not: every other robot, as everyOther lists them
      }
    }
    return;
  }
  const double cx = centre.x;
  const double cy = centre.y;
  const double slack = roundingSlack(std::max({std::fabs(cx), std::fabs(cy), static_cast<double>(radius)}));
  const double reach = radius + max_radius_ + slack;
  CellSpans cells;
  if (gridActive()) {
    cells = CellSpans(cellsOf(cx - reach, cx + reach, cy - reach, cy + reach));
  }
  forEachKept(
      self, cells,
      [&](const Footprint& other) {
        const double dx = other.box.centre.x - cx;
        const double dy = other.box.centre.y - cy;
        const double bound = radius + other.radius + slack;
        return !(dx * dx + dy * dy > bound * bound);  // a centre that is not a number stays in
      },
      visit);
}

std::span<const ObstacleEdge> RobotFootprints::near(std::uint32_t self, const Vec2& centre, float radius) const {
  found_.clear();
  forEachNear(self, centre, radius, [this](std::uint32_t robot) { addEdges(robot); });
  return found_;
}

std::span<const ObstacleEdge> RobotFootprints::alongRay(std::uint32_t self, const Vec2& origin, float c, float s,
                                                        float range) const {
  if (!finite(origin) || !std::isfinite(c) || !std::isfinite(s) || !std::isfinite(range) || range < 0.0F) {
    return everyOther(self);
  }
  const double x0 = origin.x;
  const double y0 = origin.y;
  const double x1 = x0 + static_cast<double>(range) * c;
  const double y1 = y0 + static_cast<double>(range) * s;
  const double slack = roundingSlack(std::max({std::fabs(x0), std::fabs(y0), static_cast<double>(range)}));
  CellSpans cells;
  if (gridActive()) {
    cells = raySpans(x0, y0, x1, y1, max_radius_ + slack);
  }
  return gather(self, cells, [&](const Footprint& other) {
    const double bound = other.radius + slack;
    return !(squaredDistanceToSegment(other.box.centre.x, other.box.centre.y, x0, y0, x1, y1) > bound * bound);
  });
}

RobotFootprints::CellSpans RobotFootprints::raySpans(double x0, double y0, double x1, double y1,
                                                     double reach) const {
  // Per row of cells: the columns within `reach` of the part of the segment that passes the
  // row's band (widened by reach), so that a long oblique ray skips the corners of its box.
  CellSpans spans(cellsOf(std::min(x0, x1) - reach, std::max(x0, x1) + reach, std::min(y0, y1) - reach,
                          std::max(y0, y1) + reach));
  ray_columns_.clear();
  spans.row_columns = &ray_columns_;
  for (int row = spans.row_lo; row <= spans.row_hi; ++row) {
    // Border rows also hold everything beyond them.
    const double band_lo = row == 0 ? -HUGE_VAL : origin_y_ + row * cell_ - reach;
    const double band_hi = row == rows_ - 1 ? HUGE_VAL : origin_y_ + (row + 1) * cell_ + reach;
    const std::optional<CrossingExtent> crossing = bandCrossing(y0, y1, x0, x1, band_lo, band_hi);
    if (!crossing) {
      ray_columns_.push_back({1, 0});  // the segment misses this row's band
      continue;
    }
    const CellSpan span = cellsOf(crossing->lo - reach, crossing->hi + reach, 0.0, 0.0);
    ray_columns_.push_back({span.col_lo, span.col_hi});
  }
  return spans;
}

ObstacleContact RobotFootprints::blockingContact(std::uint32_t self, const FootprintBox& box, const Vec2& s) const {
  // Robot by robot rather than through near()'s list of edges: the same edges in the same order,
  // without copying them out on every step of every sweep.
  DeepestEntry choice;
  forEachNear(self, box.centre, reachOf(box), [&](std::uint32_t robot) {
    if (!mayMeetOutline(box, robots_[robot].box)) {
      return;  // near enough by its circle, yet clear of every edge: a neighbour driving alongside
    }
    const std::array<Wall, 4>& edges = robots_[robot].edges;
    for (std::uint32_t k = 0; k < edges.size(); ++k) {
      const WallContact contact = testWallContact(box, edges[k]);
      const float closing = s.x * contact.normal.x + s.y * contact.normal.y;
      if (contact.hit && closing < -kApproachEpsilon) {
        choice.offer(contact, -closing, ObstacleEdge{&edges[k], robot, robot * 4 + k});
      }
    }
  });
  return choice.best();
}

std::uint32_t RobotFootprints::newOverlap(std::uint32_t self, const FootprintBox& box) const {
  const FootprintBox& start = robots_[self].box;
  std::uint32_t lowest = kNoObstacle;
  forEachNear(self, box.centre, box.half_length + box.half_width, [&](std::uint32_t robot) {
    if (robot < lowest) {
      const FootprintBox& other = robots_[robot].box;
      if (footprintsOverlap(box, other) && !footprintsOverlap(start, other)) {
        lowest = robot;
      }
    }
  });
  return lowest;
}

bool samePoseBits(const Pose2D& a, const Pose2D& b) {
  return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
         std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
         std::bit_cast<std::uint32_t>(a.theta) == std::bit_cast<std::uint32_t>(b.theta);
}

std::uint32_t OtherRobots::newOverlapAt(const Pose2D& pose, const RobotConfig& robot) const {
  last_box_ = footprintBox(pose, robot);
  last_pose_ = pose;
  has_last_ = true;
  return newOverlap(last_box_);
}

FootprintBox OtherRobots::boxAt(const Pose2D& pose, const RobotConfig& robot) const {
  return has_last_ && samePoseBits(pose, last_pose_) ? last_box_ : footprintBox(pose, robot);
}

}  // namespace libtrq::sim
