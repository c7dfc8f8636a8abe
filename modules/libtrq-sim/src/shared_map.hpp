#pragma once

#include <cstddef>
#include <memory>

#include "libtrq/map/world_map.hpp"
#include "libtrq/sim/wall_cache.hpp"

namespace libtrq::sim {

/// The one SharedMap of the maps equal to `map` field for field (every value's bits, never the
/// padding between them). Made afresh once nothing holds the previous one; thread-safe.
std::shared_ptr<const SharedMap> shareMap(const map::WorldMap& map);

/// A hash of every value's bits, consistent with sameMapBits.
std::size_t mapBitsHash(const map::WorldMap& map);

}  // namespace libtrq::sim
