/*
 * Checks that WallIndex, a grid over the walls, changes no result: rays, sweeps and a long drive
 * on random tables must give the same bits with the index as with a plain scan of the wall list.
 * RandomTable builds each table from a seeded generator in one of three layouts and draws ray
 * origins and headings that stress the grid. Queries the index cannot answer must fall back to the
 * scan, and WallIndex::directionBin is compared with its angle-based twin round the whole circle,
 * at every bin edge and just beside each edge.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "motor_model.hpp"
#include "sensors.hpp"
#include "wall_collision.hpp"
#include "wall_index.hpp"
#include "world_step.hpp"
#include "map_fixtures.hpp"

using namespace libtrq::sim;
using libtrq::map::WorldMap;
using libtrq::sim::testing::wall;

namespace {

constexpr float kTableWidth = 240.0F;
constexpr float kTableHeight = 160.0F;

// Comparing bit patterns instead of float values tells −0 from +0 and lets NaN match NaN, so only
// identical results pass.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

void expectSamePoses(const std::vector<Pose2D>& actual, const std::vector<Pose2D>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bits(actual[i].x), bits(expected[i].x));
    EXPECT_EQ(bits(actual[i].y), bits(expected[i].y));
    EXPECT_EQ(bits(actual[i].theta), bits(expected[i].theta));
  }
}

enum class Layout {
  kRectangles,   // thick axis-aligned walls of random size
  kOblique,      // thin walls in every direction
  kCellBorders,  // thin walls lying on the grid lines of the index
};

std::string layoutName(Layout layout) {
  switch (layout) {
    case Layout::kRectangles:
      return "Rectangles";
    case Layout::kOblique:
      return "Oblique";
    case Layout::kCellBorders:
      return "CellBorders";
  }
  return "?";
}

class RandomTable {
 public:
  // count includes the four border walls and must be at least 4. Both WallIndex calls pass 0 as
  // second argument, which builds the grid even for a short list (see ShortListsAreScanned); draws
  // from random_ come in a fixed order, so the seed fixes the table.
  RandomTable(Layout layout, int count, unsigned seed) : random_(seed) {
    map_ = WorldMap{kTableWidth, kTableHeight, {}};
    if (layout == Layout::kCellBorders) {
      // The grid spans the table and its cells depend only on the wall count, so a table of
      // as many short walls inside it has the cells of the final one.
      WorldMap probe{kTableWidth, kTableHeight, std::vector(static_cast<std::size_t>(count) - 4, wall(1, 1, 2, 2))};
      // Only the probe's cell size is kept.
      grid_line_cell_ = WallIndex(buildWalls(probe), 0).cellSizeCm();
      map_.segments = onGridLines(grid_line_cell_, count);
    } else {
      map_.segments = walls(layout, count);
    }
    walls_ = buildWalls(map_);
    // Built only once walls_ holds the final list the queries will use.
    index_ = WallIndex(walls_, 0);
  }

  const WorldMap& map() const { return map_; }
  const WallList& wallList() const { return walls_; }
  const WallIndex& index() const { return index_; }
  /// Cell size the walls were laid out on (Layout::kCellBorders), else 0.
  float gridLineCell() const { return grid_line_cell_; }
  // Each call draws from random_, so the order of calls in a test is part of what the seed fixes.
  // mt19937's stream is standardised but these distributions are not, so another standard library
  // may draw other tables; the index-against-scan comparisons hold either way.
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random_); }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }

  /// Ray origins and headings that stress the grid: on grid lines, along them, nearly parallel
  /// to a wall, or anywhere (some outside the table).
  Vec2 rayOrigin() {
    // One of three kinds at equal odds: a grid intersection, including the far edges of the table;
    // any point up to 20 cm off the table; or a point on a wall's line, from half a length before
    // its first end to half beyond its second, nudged up to 0.01 cm in x.
    const float cell = index_.cellSizeCm();
    switch (pick(0, 2)) {
      case 0:
        return Vec2(static_cast<float>(pick(0, static_cast<int>(kTableWidth / cell))) * cell,
                    static_cast<float>(pick(0, static_cast<int>(kTableHeight / cell))) * cell);
      case 1:
        return Vec2(uniform(-20.0F, kTableWidth + 20.0F), uniform(-20.0F, kTableHeight + 20.0F));
      default: {
        const Wall& w = walls_[static_cast<std::size_t>(pick(0, static_cast<int>(walls_.size()) - 1))];
        const float along = uniform(-0.5F, 1.5F);
        return Vec2(w.segment.x1 + (w.segment.x2 - w.segment.x1) * along + uniform(-0.01F, 0.01F),
                    w.segment.y1 + (w.segment.y2 - w.segment.y1) * along);
      }
    }
  }

  float rayHeading() {
    // A multiple of 45° from −π to π, a wall's direction either way round with a tiny tilt, or any
    // angle.
    switch (pick(0, 2)) {
      case 0:
        return static_cast<float>(pick(-4, 4)) * (kPi / 4.0F);
      case 1: {
        const Wall& w = walls_[static_cast<std::size_t>(pick(0, static_cast<int>(walls_.size()) - 1))];
        const float along = std::atan2(w.segment.y2 - w.segment.y1, w.segment.x2 - w.segment.x1);
        // Nearly parallel, down to a few units in the last place, where the hit is ill-conditioned.
        const float tilt = pick(0, 1) == 0 ? uniform(-1e-5F, 1e-5F) : static_cast<float>(pick(-3, 3)) * 1.2e-7F;
        return along + static_cast<float>(pick(0, 1)) * kPi + tilt;
      }
      default:
        return uniform(-kPi, kPi);
    }
  }

 private:
  // Each wall starts at a uniform point on the table; oblique walls may run off it. count walls
  // are drawn before the resize drops four.
  std::vector<libtrq::map::MapSegment> walls(Layout layout, int count) {
    std::vector<libtrq::map::MapSegment> segments;
    for (int i = 0; i < count; ++i) {
      const float x = uniform(0.0F, kTableWidth);
      const float y = uniform(0.0F, kTableHeight);
      if (layout == Layout::kRectangles) {
        // An axis-aligned wall of some length and thickness, its outline four thin walls.
        const bool horizontal = pick(0, 1) == 0;
        const float length = uniform(2.0F, 30.0F);
        segments.push_back(horizontal ? wall(x, y, x + length, y, uniform(1.0F, 6.0F))
                                      : wall(x, y, x, y + length, uniform(1.0F, 6.0F)));
      } else {
        const float angle = uniform(-kPi, kPi);
        const float length = uniform(0.5F, 40.0F);
        segments.push_back(wall(x, y, x + length * std::cos(angle), y + length * std::sin(angle)));
      }
    }
    // Border walls add four to the count; drop as many so the grid sees `count` walls in all.
    segments.resize(static_cast<std::size_t>(count) - 4);
    return segments;
  }

  // Each wall starts on a grid intersection and runs one to four cells right or up, clipped at the
  // last whole grid line, so every wall lies on cell borders inside the grid.
  std::vector<libtrq::map::MapSegment> onGridLines(float cell, int count) {
    std::vector<libtrq::map::MapSegment> segments;
    const int cols = static_cast<int>(kTableWidth / cell);
    const int rows = static_cast<int>(kTableHeight / cell);
    for (int i = 0; i < count - 4; ++i) {
      const int col = pick(0, cols - 1);
      const int row = pick(0, rows - 1);
      const float x = static_cast<float>(col) * cell;
      const float y = static_cast<float>(row) * cell;
      if (pick(0, 1) == 0) {
        segments.push_back(wall(x, y, static_cast<float>(std::min(col + pick(1, 4), cols)) * cell, y));
      } else {
        segments.push_back(wall(x, y, x, static_cast<float>(std::min(row + pick(1, 4), rows)) * cell));
      }
    }
    return segments;
  }

  std::mt19937 random_;
  // Stays 0 unless the layout is kCellBorders.
  float grid_line_cell_ = 0.0F;
  WorldMap map_;
  WallList walls_;
  // Default-constructed, then replaced in the constructor once the walls exist.
  WallIndex index_;
};

struct TableCase {
  Layout layout;
  int walls;
  unsigned seed;
};

class IndexedTableTest : public ::testing::TestWithParam<TableCase> {
 protected:
  // A fresh table for each test, built from the case's layout, wall count and seed.
  RandomTable table_{GetParam().layout, GetParam().walls, GetParam().seed};
};

TEST_P(IndexedTableTest, GridIsBuiltOverTheWholeTable) {
  // For kCellBorders the index must reuse the probe's cell size and start its grid at the table
  // corner; otherwise the walls drawn on grid lines would not lie on cell borders.
  ASSERT_TRUE(table_.index().active());
  if (GetParam().layout == Layout::kCellBorders) {
    EXPECT_EQ(table_.index().cellSizeCm(), table_.gridLineCell());
    EXPECT_EQ(table_.index().gridOrigin().x, 0.0F);
    EXPECT_EQ(table_.index().gridOrigin().y, 0.0F);
  }
}

TEST_P(IndexedTableTest, RaysHitWhatTheScanHits) {
  int hits = 0;
  for (int i = 0; i < 4000; ++i) {
    const Vec2 origin = table_.rayOrigin();
    const float heading = table_.rayHeading();
    // One ray in four gets 400 cm, more than the table's 288 cm diagonal, so it can cross the
    // whole grid.
    const float range = table_.pick(0, 3) == 0 ? 400.0F : table_.uniform(0.5F, 120.0F);
    const float scanned = castRay(origin, heading, range, table_.wallList());
    const float indexed = castRay(origin, heading, range, table_.wallList(), &table_.index());
    ASSERT_EQ(bits(indexed), bits(scanned))
        << "ray from (" << origin.x << ", " << origin.y << ") heading " << heading << " range " << range;
    // A result below the range means the scan met a wall.
    hits += scanned < range ? 1 : 0;
  }
  // The rays must meet walls often enough for the comparison to mean something.
  EXPECT_GT(hits, 1000);
}

TEST_P(IndexedTableTest, SweepsStopAndSlideAsWithTheScan) {
  int blocked = 0;
  for (int i = 0; i < 1500; ++i) {
    // Random robot sizes and rotation-centre offsets, a start anywhere on the table, a move of up
    // to 25 cm in a rayHeading direction, and a turn of up to 1 rad.
    RobotConfig robot;
    robot.width_cm = table_.uniform(4.0F, 30.0F);
    robot.length_cm = table_.uniform(4.0F, 30.0F);
    robot.rotation_center_forward_cm = table_.uniform(-5.0F, 5.0F);
    robot.rotation_center_strafe_cm = table_.uniform(-5.0F, 5.0F);
    const Pose2D start(table_.uniform(0.0F, kTableWidth), table_.uniform(0.0F, kTableHeight),
                       table_.uniform(-kPi, kPi));
    const float distance = table_.uniform(0.0F, 25.0F);
    const float direction = table_.rayHeading();
    const Pose2D target(start.x + distance * std::cos(direction), start.y + distance * std::sin(direction),
                        start.theta + table_.uniform(-1.0F, 1.0F));
    const std::vector<Pose2D> scanned = simulateSegment(start, target, robot, table_.wallList());
    const std::vector<Pose2D> indexed = simulateSegment(start, target, robot, table_.wallList(), &table_.index());
    SCOPED_TRACE(i);
    expectSamePoses(indexed, scanned);
    if (!scanned.empty()) {
      const Pose2D& end = scanned.back();
      // An end more than 0.01 cm from the target counts as blocked; needing over 100 shows the
      // walls really shaped the sweeps.
      blocked += std::hypot(end.x - target.x, end.y - target.y) > 0.01F ? 1 : 0;
    }
  }
  EXPECT_GT(blocked, 100);
}

TEST_P(IndexedTableTest, LongDriveEndsOnTheSameBits) {
  SimMotorMap motors;
  RobotConfig robot;
  DriveState scanned_drive;
  DriveState indexed_drive;
  Pose2D scanned(kTableWidth / 2, kTableHeight / 2, 0.3F);
  Pose2D indexed = scanned;
  // Same robot, motors, map and walls; only the index pointer differs, nullptr for the scanned
  // run.
  const RobotOnTable plain{robot, motors, table_.map(), table_.wallList(), nullptr};
  const RobotOnTable gridded{robot, motors, table_.map(), table_.wallList(), &table_.index()};
  SensorSlot front{SensorSlotKind::DISTANCE_SENSOR, SensorMount{"front", 9.0F, 0.0F, 2, 0.0F}, 0.0F, 100.0F};
  int contacts = 0;
  for (int tick = 0; tick < 3000; ++tick) {
    // Every 50 ticks both drives get the same new random targets, so the two runs differ only in
    // how walls are found.
    if (tick % 50 == 0) {
      const int left = table_.pick(-100, 100);
      const int right = table_.pick(-100, 100);
      for (DriveState* drive : {&scanned_drive, &indexed_drive}) {
        setMotorTarget(*drive, motors, 0, left);
        setMotorTarget(*drive, motors, 1, right);
      }
    }
    // Each run steps from its own last pose, so a difference would persist, and the ASSERTs stop
    // at the first tick where they part.
    const TickMotion by_scan = advanceRobot(scanned_drive, scanned, 0.01F, plain);
    const TickMotion by_index = advanceRobot(indexed_drive, indexed, 0.01F, gridded);
    ASSERT_EQ(by_index.wall_contact, by_scan.wall_contact) << "tick " << tick;
    contacts += by_scan.wall_contact ? 1 : 0;
    scanned = by_scan.pose;
    indexed = by_index.pose;
    ASSERT_EQ(bits(indexed.x), bits(scanned.x)) << "tick " << tick;
    ASSERT_EQ(bits(indexed.y), bits(scanned.y)) << "tick " << tick;
    ASSERT_EQ(bits(indexed.theta), bits(scanned.theta)) << "tick " << tick;
    // Turns the front sensor through eight 45° mount angles so readings are compared in every
    // direction.
    front.mount_angle_rad = static_cast<float>(tick % 8) * (kPi / 4.0F);
    ASSERT_EQ(slotReading(front, indexed, gridded), slotReading(front, scanned, plain)) << "tick " << tick;
  }
  // The drive must meet a wall at least once for the contact comparison to mean anything.
  EXPECT_GT(contacts, 0);
}

// Test names join the layout and wall count, as in Rectangles100; each pair appears only once.
INSTANTIATE_TEST_SUITE_P(RandomTables, IndexedTableTest,
                         ::testing::Values(TableCase{Layout::kRectangles, 100, 1}, TableCase{Layout::kRectangles, 1000, 2},
                                           TableCase{Layout::kOblique, 60, 3}, TableCase{Layout::kOblique, 1000, 4},
                                           TableCase{Layout::kCellBorders, 200, 5},
                                           TableCase{Layout::kCellBorders, 1000, 6}),
                         [](const ::testing::TestParamInfo<TableCase>& info) {
                           return layoutName(info.param.layout) + std::to_string(info.param.walls);
                         });

TEST(WallIndex, ShortListsAreScanned) {
  const WallList walls = buildWalls(WorldMap{kTableWidth, kTableHeight, {wall(10, 10, 20, 10)}});
  // One map wall plus four border walls stays unindexed by default; with 0 as second argument the
  // grid is built anyway.
  EXPECT_FALSE(WallIndex(walls).active());
  EXPECT_TRUE(WallIndex(walls, 0).active());
}

TEST(WallIndex, NonFiniteWallsLeaveTheIndexOff) {
  const WallList walls = buildWalls(WorldMap{kTableWidth, kTableHeight, {wall(10, 10, NAN, 10)}});
  // A NaN coordinate keeps the grid from being built.
  EXPECT_FALSE(WallIndex(walls, 0).active());
}

TEST(WallIndex, QueriesItCannotAnswerFallBackToTheScan) {
  const WallList walls = buildWalls(WorldMap{kTableWidth, kTableHeight, {wall(10, 10, 20, 10)}});
  const WallIndex index(walls, 0);
  int visited = 0;
  const auto count = [&](std::size_t) { ++visited; };
  // Each refused query returns false without calling the visitor: a NaN point, an infinite second
  // argument, and two ray queries, one from an origin with an infinite coordinate.
  EXPECT_FALSE(index.visitNear(Vec2(NAN, 5.0F), 10.0F, count));
  EXPECT_FALSE(index.visitNear(Vec2(5.0F, 5.0F), INFINITY, count));
  const float best = 100.0F;
  EXPECT_FALSE(index.visitAlongRay(Vec2(5.0F, 5.0F), 1.0F, 0.0F, 0.0F, best, count));
  EXPECT_FALSE(index.visitAlongRay(Vec2(5.0F, INFINITY), 1.0F, 0.0F, 100.0F, best, count));
  EXPECT_EQ(visited, 0);
  // A robot with a NaN heading still gets the scan's answer.
  RobotConfig robot;
  const Pose2D start(15.0F, 15.0F, NAN);
  expectSamePoses(simulateSegment(start, Pose2D(15.0F, 5.0F, 0.0F), robot, walls, &index),
                  simulateSegment(start, Pose2D(15.0F, 5.0F, 0.0F), robot, walls));
}

TEST(WallIndex, RobotFarOffTheTableMeetsNoWall) {
  const WallList walls = buildWalls(WorldMap{kTableWidth, kTableHeight, {wall(10, 10, 20, 10)}});
  const WallIndex index(walls, 0);
  RobotConfig robot;
  const Pose2D start(5000.0F, 5000.0F, 0.0F);
  const Pose2D target(5010.0F, 5000.0F, 0.0F);
  // At (5000, 5000) the robot is far outside the grid and both sweeps must agree; the ray from x =
  // 5000 heading π runs 5000 cm back along y = 80, entering the table from outside and crossing
  // it.
  expectSamePoses(simulateSegment(start, target, robot, walls, &index), simulateSegment(start, target, robot, walls));
  EXPECT_EQ(bits(castRay(Vec2(5000.0F, 80.0F), kPi, 5000.0F, walls, &index)),
            bits(castRay(Vec2(5000.0F, 80.0F), kPi, 5000.0F, walls)));
}

// Collects the directions whose bin differs from the one atan2 gives; a whole sweep then fails
// with a few examples instead of one line per direction.
class BinComparison {
 public:
  // Keeps at most eight mismatch lines, the inputs in hexfloat so each can be reproduced exactly.
  void check(double dx, double dy) {
    const int bin = WallIndex::directionBin(dx, dy);
    const int by_angle = WallIndex::directionBinByAngle(dx, dy);
    ++checked_;
    if (bin != by_angle && mismatches_.size() < 8) {
      std::ostringstream line;
      line << std::hexfloat << "(" << dx << ", " << dy << "): " << std::dec << bin << " instead of " << by_angle;
      mismatches_.push_back(line.str());
    }
  }
  // The direction and its mirror images across both axes and the diagonal, each either way round.
  void checkMirrored(double dx, double dy) {
    for (const double sx : {1.0, -1.0}) {
      for (const double sy : {1.0, -1.0}) {
        check(sx * dx, sy * dy);
        check(sy * dy, sx * dx);
      }
    }
  }
  void expectNone() const {
    // Fails when nothing was checked, so an empty loop cannot pass.
    EXPECT_GT(checked_, 0);
    for (const std::string& line : mismatches_) {
      ADD_FAILURE() << line;
    }
  }

 private:
  long checked_ = 0;
  std::vector<std::string> mismatches_;
};

// Angle of the bin edge k (of 2 · kDirectionBins round the circle), in long double.
long double binEdge(int k) { return static_cast<long double>(k) * std::numbers::pi_v<long double> / WallIndex::kDirectionBins; }

// The cases put +x in bin 0, 45° in 16 and 90° in 32, and a direction shares its bin with its
// opposite, so bins count up from +x over a half turn: 100° falls in 35, a slope of 0.2 in 4, and
// a hair below +x, as (1, −1e-3), in the last bin, 63. Zero vectors, infinities, denormals and
// float extremes get fixed bins too.
TEST(WallIndexDirectionBin, KnownDirections) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kTiny = std::numeric_limits<double>::denorm_min();
  const double deg100 = 100.0 * std::numbers::pi / 180.0;
  struct Case {
    double dx, dy;
    int bin;
  };
  for (const Case& c : std::vector<Case>{
           {1, 0, 0},       {-1, 0, 0},      {1, -0.0, 0},    {-1, -0.0, 0},          {0, 0, 0},
           {-0.0, -0.0, 0}, {0, 1, 32},      {0, -1, 32},     {-0.0, 1, 32},          {1, 1, 16},
           {-1, -1, 16},    {1, 1e-3, 0},    {-1, 1e-3, 63},  {1, -1e-3, 63},         {-1, -1e-3, 0},
           {std::cos(deg100), std::sin(deg100), 35},          {-std::cos(deg100), -std::sin(deg100), 35},
           {1, 0.2, 4},     {0.2, 1, 27},    {kInf, 1, 0},  {1, kInf, 32},          {-kInf, 1, 0},
           {kInf, kInf, 16}, {kTiny, 1, 32}, {1, kTiny, 0},   {3e38F, 1.2e-38F, 0},   {1.2e-38F, -3e38F, 32},
       }) {
    SCOPED_TRACE(::testing::Message() << "(" << c.dx << ", " << c.dy << ")");
    EXPECT_EQ(WallIndex::directionBin(c.dx, c.dy), c.bin);
    EXPECT_EQ(WallIndex::directionBinByAngle(c.dx, c.dy), c.bin);
  }
}

TEST(WallIndexDirectionBin, MatchesTheAngleRoundTheCircle) {
  // 2^18 angles at four lengths, each checked both rounded to float and in double.
  constexpr int kSteps = 1 << 18;
  BinComparison bins;
  for (int i = 0; i < kSteps; ++i) {
    const double angle = 2.0 * std::numbers::pi * i / kSteps;
    for (const double length : {1.0, 0.37, 123.4, 6.5e4}) {
      // As rays and walls pass them (single precision) and in full double precision.
      bins.check(static_cast<float>(length * std::cos(angle)), static_cast<float>(length * std::sin(angle)));
      bins.check(length * std::cos(angle), length * std::sin(angle));
    }
  }
  bins.expectNone();
}

TEST(WallIndexDirectionBin, MatchesTheAngleAtBinEdgesAndTheirFloatNeighbours) {
  BinComparison bins;
  for (int k = 0; k < 2 * WallIndex::kDirectionBins; ++k) {
    for (const long double length : {1.0L, 0.37L, 123.4L, 6.5e4L}) {
      // Float coordinates of each edge round the full circle, then every neighbour within four
      // float steps in x and y, 81 points per edge and length.
      const float x = static_cast<float>(length * std::cos(binEdge(k)));
      const float y = static_cast<float>(length * std::sin(binEdge(k)));
      for (int step_x = -4; step_x <= 4; ++step_x) {
        for (int step_y = -4; step_y <= 4; ++step_y) {
          float nx = x;
          float ny = y;
          for (int n = 0; n < std::abs(step_x); ++n) nx = std::nextafter(nx, step_x > 0 ? INFINITY : -INFINITY);
          for (int n = 0; n < std::abs(step_y); ++n) ny = std::nextafter(ny, step_y > 0 ? INFINITY : -INFINITY);
          bins.check(nx, ny);
        }
      }
    }
  }
  // Float directions as near an edge as single precision gets: for many run lengths, the rise
  // nearest the edge's slope and its neighbours, in every octant.
  for (int k = 1; k < WallIndex::kDirectionBins / 4; ++k) {
    // Edges strictly inside the first octant; for 4096 runs in [1, 2), the float rise nearest
    // run·slope and two float steps either side, each mirrored into all eight octants.
    const long double slope = std::tan(binEdge(k));
    for (int m = 0; m < 4096; ++m) {
      const float run = 1.0F + static_cast<float>(m) / 4096.0F;
      float rise = static_cast<float>(run * slope);
      rise = std::nextafter(std::nextafter(rise, -INFINITY), -INFINITY);
      for (int n = 0; n < 5; ++n, rise = std::nextafter(rise, INFINITY)) {
        bins.checkMirrored(run, rise);
      }
    }
  }
  bins.expectNone();
}

TEST(WallIndexDirectionBin, MatchesTheAngleJustBesideEachEdge) {
  // Slopes a little off each edge, both nearer and further than where the slope comparison
  // hands over to the angle, so both routes are checked where they meet.
  BinComparison bins;
  // Edges from +x to 45° inclusive, slopes off each edge by 1e-14 to 1e-7 on either side, at four
  // run lengths, all mirrored.
  for (int k = 0; k <= WallIndex::kDirectionBins / 4; ++k) {
    const long double edge = std::tan(binEdge(k));
    for (const long double offset : {1e-14L, 1e-13L, 5e-13L, 9e-13L, 1e-12L, 1.1e-12L, 1.5e-12L, 2e-12L, 4e-12L,
                                     1e-11L, 1e-10L, 1e-9L, 1e-7L}) {
      for (const long double sign : {1.0L, -1.0L}) {
        for (const long double run : {1.0L, 3.0L, 0.7L, 1234.5L}) {
          bins.checkMirrored(static_cast<double>(run), static_cast<double>(run * (edge + sign * offset)));
        }
      }
    }
  }
  bins.expectNone();
}
}  // namespace
