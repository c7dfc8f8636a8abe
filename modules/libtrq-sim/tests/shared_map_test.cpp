// Worlds on equal maps share one copy of the map and its walls, and still behave as if each had
// its own: an edit through one world's map() reaches that world alone.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "libtrq/sim/sim_batch.hpp"
#include "libtrq/sim/sim_world.hpp"
#include "map_fixtures.hpp"
#include "shared_map.hpp"
#include "wall_collision.hpp"

using namespace libtrq::sim;
using libtrq::map::MapSegment;
using libtrq::map::WorldMap;
using libtrq::sim::testing::line;
using libtrq::sim::testing::wall;

namespace {

WorldMap table() { return WorldMap{120.0F, 80.0F, {wall(60, 0, 60, 80, 2.0F), line(0, 40, 120, 40, 2.0F)}}; }

// The same values with other bytes in the padding after each segment's kind, as two maps filled
// in separately may hold.
WorldMap withPadding(WorldMap map, unsigned char fill) {
  static_assert(offsetof(MapSegment, x1) > sizeof(MapSegment::kind), "a segment has padding after its kind");
  for (MapSegment& segment : map.segments) {
    auto* bytes = reinterpret_cast<unsigned char*>(&segment);
    std::memset(bytes + sizeof(MapSegment::kind), fill, offsetof(MapSegment, x1) - sizeof(MapSegment::kind));
  }
  return map;
}

TEST(SharedMap, EqualValuesAreTheSameWhateverThePadding) {
  const WorldMap a = withPadding(table(), 0x00);
  const WorldMap b = withPadding(table(), 0xAB);
  ASSERT_NE(std::memcmp(a.segments.data(), b.segments.data(), sizeof(MapSegment)), 0);
  EXPECT_TRUE(sameMapBits(a, b));
  EXPECT_EQ(mapBitsHash(a), mapBitsHash(b));
  EXPECT_EQ(shareMap(a), shareMap(b));
}

TEST(SharedMap, AnyValueThatDiffersMakesAnotherMap) {
  const auto changes = std::vector<void (*)(WorldMap&)>{
      [](WorldMap& m) { m.table_width_cm = 121.0F; },
      [](WorldMap& m) { m.table_height_cm = -0.0F; },  // another sign: other bits, other walls
      [](WorldMap& m) { m.segments[0].kind = libtrq::map::LINE; },
      [](WorldMap& m) { m.segments[1].x1 = -0.0F; },
      [](WorldMap& m) { m.segments[0].y2 = std::numeric_limits<float>::quiet_NaN(); },
      [](WorldMap& m) { m.segments[1].stroke_width_cm = 2.0000002F; },
      [](WorldMap& m) { m.segments.pop_back(); },
  };
  const std::shared_ptr<const SharedMap> original = shareMap(table());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    WorldMap changed = table();
    changes[i](changed);
    EXPECT_FALSE(sameMapBits(changed, table())) << "change " << i;
    EXPECT_NE(shareMap(changed), original) << "change " << i;
    EXPECT_EQ(shareMap(changed)->map.segments.size(), changed.segments.size()) << "change " << i;
  }
}

TEST(SharedMap, WorldsSetToEqualMapsShareOneCopyAndItsWalls) {
  SimWorld a;
  SimWorld b;
  a.set_map(table());
  b.set_map(withPadding(table(), 0x5A));
  EXPECT_EQ(a.shared_map(), b.shared_map());
  EXPECT_EQ(a.shared_map()->walls.size(), buildWalls(table()).size());
  b.set_map(WorldMap{});
  EXPECT_NE(a.shared_map(), b.shared_map());
}

// Drives the world into the wall at x = 60 for one second; where it stops says which walls it saw.
float xAfterDrivingRight(SimWorld& world) {
  world.set_pose(Pose2D(40.0F, 20.0F, 0.0F));
  world.set_motor_command(0, 100);
  world.set_motor_command(1, 100);
  for (int i = 0; i < 10; ++i) {
    world.tick(0.1F);
  }
  return world.pose().x;
}

TEST(SharedMap, AnEditThroughOneWorldsMapReachesThatWorldAlone) {
  const WorldMap open{120.0F, 80.0F, {}};
  SimWorld edited;
  SimWorld other;
  edited.set_map(open);
  other.set_map(open);
  WorldMap& view = edited.map();
  view.segments.push_back(wall(60, 0, 60, 80));
  EXPECT_TRUE(other.map().segments.empty());
  EXPECT_NEAR(xAfterDrivingRight(edited), 51.0F, 1e-4F);
  EXPECT_GT(xAfterDrivingRight(other), 51.0F + 1.0F);
  // The view stays the world's own: a later set_map shows through it, and edits reach the walls.
  edited.set_map(open);
  EXPECT_TRUE(view.segments.empty());
  EXPECT_GT(xAfterDrivingRight(edited), 51.0F + 1.0F);
  view.segments.push_back(wall(60, 0, 60, 80));
  EXPECT_NEAR(xAfterDrivingRight(edited), 51.0F, 1e-4F);
}

TEST(SharedMap, ASharedMapOutlivesTheWorldsThatSetIt) {
  std::shared_ptr<const SharedMap> held;
  {
    SimWorld world;
    world.set_map(table());
    held = world.shared_map();
  }
  EXPECT_TRUE(sameMapBits(held->map, table()));
}

TEST(SharedMap, BatchCountsEqualMapsOnceWhateverThePadding) {
  std::vector<SimWorld> worlds(6);
  std::vector<const SimWorld*> sources;
  for (std::size_t i = 0; i < worlds.size(); ++i) {
    worlds[i].set_map(withPadding(i % 3 == 2 ? WorldMap{} : table(), static_cast<unsigned char>(i)));
    if (i == 1) {
      worlds[i].map();  // a world with its own copy still counts as the same map
    }
    sources.push_back(&worlds[i]);
  }
  const SimBatch batch(sources, 1);
  EXPECT_EQ(batch.mapCount(), 2U);
}

}  // namespace
