#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "libtrq/map/world_map.hpp"

namespace libtrq::map {

/// A map file that cannot be read. what() reads "<source>:<line>: <reason>"; the line is
/// 0 when the whole file is at fault.
class MapParseError : public std::runtime_error {
 public:
  MapParseError(std::string source, std::size_t line, const std::string& reason);

  const std::string& source() const noexcept { return source_; }
  std::size_t line() const noexcept { return line_; }

 private:
  std::string source_;
  std::size_t line_;
};

/// Parses the text of a map file; source names it in errors ("<text>" when it has no file).
/// A leading UTF-8 byte-order mark is skipped.
WorldMap parseMap(std::string_view text, const std::string& source = "<text>");

/// Largest map file loadMap reads (16 MiB); real maps are a few kilobytes.
inline constexpr std::size_t kMaxMapFileBytes = std::size_t{16} << 20;

/// Reads and parses a map file. A directory, an unreadable file or one larger than
/// kMaxMapFileBytes throws MapParseError naming the path (escaped where it is not UTF-8).
WorldMap loadMap(const std::string& path);

}  // namespace libtrq::map
