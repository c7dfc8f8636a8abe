#pragma once

#include <cstdint>
#include <string>

namespace libtrq::tunekeep {

/// How many nodes the aliases of a calibration file may stand for in all. A file with a few
/// anchors and aliases stays far below it; a file whose aliases nest, each level's anchor made
/// of several aliases of the level below, multiplies with every level (a few hundred bytes can
/// stand for billions of nodes) and every walk over it would take that long.
inline constexpr std::uint64_t kMaxAliasedNodes = 10000;

/// Throws YAML::RepresentationException, at the alias that crosses kMaxAliasedNodes, when the
/// aliases of the first document of `text` stand for more nodes than that, counting each alias
/// as the whole node it repeats (its own aliases expanded). Throws the parser's exception on
/// text that does not parse, as YAML::Load would.
void requireBoundedAliases(const std::string& text);

}  // namespace libtrq::tunekeep
