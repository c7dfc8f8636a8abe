#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "footprint_obstacles.hpp"
#include "libtrq/sim/records.hpp"
#include "libtrq/sim/wall_cache.hpp"
#include "wall_collision.hpp"

namespace libtrq::sim {

/// The footprint rectangles of the robots on one table, as outline edges, with a uniform grid
/// over their centres (the broad phase) so that a query looks only at the robots near it.
///
/// A query returns the edges of every robot whose bounding circle (with slack for rounding)
/// comes near enough to matter, and possibly more; the grid only narrows down which robots it
/// tests, so grid on or off gives the same set. Callers choose by (depth or distance, edge
/// number), so the result is the one a scan over every edge would give. Robots whose centre is
/// not a number are always returned; queries that are not finite return every other robot.
class RobotFootprints {
 public:
  /// Below this many robots the plain list is as fast as the grid.
  static constexpr std::size_t kGridMinRobots = 12;

  std::size_t size() const { return robots_.size(); }
  /// Sets the footprint of robot `robot`, appending it when robot == size().
  void place(std::uint32_t robot, const FootprintBox& box);
  const FootprintBox& box(std::uint32_t robot) const { return robots_[robot].box; }
  /// Off: every query returns every other robot (for checking the grid and measuring it).
  void setGridEnabled(bool enabled);

  /// Edges of the robots other than `self` that may come within `radius` cm of `centre`.
  std::span<const ObstacleEdge> near(std::uint32_t self, const Vec2& centre, float radius) const;
  /// Edges of the robots other than `self` that the ray may meet within `range` cm.
  std::span<const ObstacleEdge> alongRay(std::uint32_t self, const Vec2& origin, float c, float s, float range) const;
  /// The edge of a robot other than `self` that blocks the step `s` ending at `box` (see
  /// FootprintObstacles::blockingContact). Robots whose outline the box is clear of along their
  /// own axes are passed over without testing their edges: none of them could block.
  ObstacleContact blockingContact(std::uint32_t self, const FootprintBox& box, const Vec2& s) const;
  /// The lowest robot other than `self` that `box` overlaps and self's placed footprint does
  /// not, or kNoObstacle.
  std::uint32_t newOverlap(std::uint32_t self, const FootprintBox& box) const;

 private:
  struct Footprint {
    FootprintBox box;
    std::array<Wall, 4> edges;
    float radius = 0.0F;  ///< half diagonal, cm
    int cell = -1;        ///< grid cell, -1 when off the grid (not finite or no grid)
  };
  struct CellSpan {
    int col_lo, col_hi, row_lo, row_hi;
  };
  /// Rows of cells, each with its own columns when row_columns is filled, else the same ones.
  struct CellSpans {
    int col_lo = 0, col_hi = -1, row_lo = 0, row_hi = -1;
    /// Per row from row_lo: first and last column; null when every row has the same ones.
    const std::vector<std::array<int, 2>>* row_columns = nullptr;

    CellSpans() = default;
    explicit CellSpans(const CellSpan& box)
        : col_lo(box.col_lo), col_hi(box.col_hi), row_lo(box.row_lo), row_hi(box.row_hi) {}
    std::array<int, 2> columns(int row) const {
      return row_columns == nullptr ? std::array<int, 2>{col_lo, col_hi} : (*row_columns)[row - row_lo];
    }
  };

  bool gridActive() const { return grid_enabled_ && cols_ > 0; }
  void rebuildGrid();
  int cellOf(const Vec2& centre) const;
  CellSpan cellsOf(double x_lo, double x_hi, double y_lo, double y_hi) const;
  void addEdges(std::uint32_t robot) const;
  std::span<const ObstacleEdge> everyOther(std::uint32_t self) const;
  CellSpans raySpans(double x0, double y0, double x1, double y1, double reach) const;
  // Adds, once each, the robots other than self that `keep(footprint)` accepts among those in
  // the cells and those off the grid; every robot when the grid is off.
  template <class Keep>
  std::span<const ObstacleEdge> gather(std::uint32_t self, const CellSpans& cells, Keep&& keep) const;
  // Calls visit(robot) for the robots other than self that `keep(footprint)` accepts among those
  // in the cells and those off the grid (every robot when the grid is off), in gather's order.
  template <class Keep, class Visit>
  void forEachKept(std::uint32_t self, const CellSpans& cells, Keep&& keep, Visit&& visit) const;
  // Calls visit(robot) for the robots that near() returns the edges of, in the same order.
  template <class Visit>
  void forEachNear(std::uint32_t self, const Vec2& centre, float radius, Visit&& visit) const;

  std::vector<Footprint> robots_;
  bool grid_enabled_ = true;
  float max_radius_ = 0.0F;
  double origin_x_ = 0.0;
  double origin_y_ = 0.0;
  double cell_ = 0.0;
  int cols_ = 0;
  int rows_ = 0;
  std::vector<std::vector<std::uint32_t>> cells_;
  std::vector<std::uint32_t> off_grid_;
  mutable std::vector<ObstacleEdge> found_;
  mutable std::vector<std::array<int, 2>> ray_columns_;  // scratch of raySpans
};

/// The footprints of every robot but one, as the sweep and the sensors of that one see them.
class OtherRobots final : public FootprintObstacles {
 public:
  OtherRobots(const RobotFootprints& all, std::uint32_t self) : all_(all), self_(self) {}
  std::span<const ObstacleEdge> near(const Vec2& centre, float radius) const override {
    return all_.near(self_, centre, radius);
  }
  std::span<const ObstacleEdge> alongRay(const Vec2& origin, float c, float s, float range) const override {
    return all_.alongRay(self_, origin, c, s, range);
  }
  ObstacleContact blockingContact(const FootprintBox& box, const Vec2& s) const override {
    return all_.blockingContact(self_, box, s);
  }
  std::uint32_t newOverlap(const FootprintBox& box) const override { return all_.newOverlap(self_, box); }
  /// Keeps the box it computes: the move ends at the last pose asked about, and placing the robot
  /// there needs the same box again (boxAt).
  std::uint32_t newOverlapAt(const Pose2D& pose, const RobotConfig& robot) const override;
  /// footprintBox(pose, robot), from newOverlapAt's last box when that was for the same bits.
  FootprintBox boxAt(const Pose2D& pose, const RobotConfig& robot) const;

 private:
  const RobotFootprints& all_;
  std::uint32_t self_;
  mutable bool has_last_ = false;
  mutable Pose2D last_pose_;
  mutable FootprintBox last_box_;
};

/// Whether the two poses hold the same bits (a footprint placed for one is the other's).
bool samePoseBits(const Pose2D& a, const Pose2D& b);

/// Whether two footprints overlap by more than touching (separating axes of both boxes).
bool footprintsOverlap(const FootprintBox& a, const FootprintBox& b);

}  // namespace libtrq::sim
