#include "shared_map.hpp"

#include <bit>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "wall_collision.hpp"
#include "wall_index.hpp"

namespace libtrq::sim {
namespace {

void mix(std::size_t& hash, std::uint32_t value) {
  // boost::hash_combine's step: cheap, and spreads the bits of each value over the whole hash.
  hash ^= value + 0x9e3779b9U + (hash << 6) + (hash >> 2);
}

void mixFloat(std::size_t& hash, float value) { mix(hash, std::bit_cast<std::uint32_t>(value)); }

std::shared_ptr<const SharedMap> buildSharedMap(const map::WorldMap& map) {
  auto shared = std::make_shared<SharedMap>();
  shared->map = map;
  shared->walls = buildWalls(map);
  auto index = std::make_shared<const WallIndex>(shared->walls);
  if (index->active()) {
    shared->index = std::move(index);
  }
  return shared;
}

// The shared maps in use, by hash. Entries whose maps every holder dropped are swept out each
// time the table has doubled since the last sweep, so it stays within twice the maps in use.
class SharedMapTable {
 public:
  std::shared_ptr<const SharedMap> share(const map::WorldMap& map) {
    const std::size_t hash = mapBitsHash(map);
    const std::lock_guard lock(mutex_);
    const auto [first, last] = entries_.equal_range(hash);
    for (auto entry = first; entry != last; ++entry) {
      if (auto shared = entry->second.lock(); shared && sameMapBits(shared->map, map)) {
        return shared;
      }
    }
    std::shared_ptr<const SharedMap> shared = buildSharedMap(map);
    entries_.emplace(hash, shared);
    if (entries_.size() >= sweep_at_) {
      std::erase_if(entries_, [](const auto& entry) { return entry.second.expired(); });
      sweep_at_ = 2 * entries_.size() + 16;
    }
    return shared;
  }

 private:
  std::mutex mutex_;
  std::unordered_multimap<std::size_t, std::weak_ptr<const SharedMap>> entries_;
  std::size_t sweep_at_ = 16;
};

}  // namespace

std::size_t mapBitsHash(const map::WorldMap& map) {
  std::size_t hash = map.segments.size();
  mixFloat(hash, map.table_width_cm);
  mixFloat(hash, map.table_height_cm);
  for (const map::MapSegment& segment : map.segments) {
    mix(hash, segment.kind);
    for (const float value : {segment.x1, segment.y1, segment.x2, segment.y2, segment.stroke_width_cm}) {
      mixFloat(hash, value);
    }
  }
  return hash;
}

std::shared_ptr<const SharedMap> shareMap(const map::WorldMap& map) {
  // Never destroyed: worlds may still set maps while the process exits.
  static auto* const table = new SharedMapTable;
  return table->share(map);
}

}  // namespace libtrq::sim
