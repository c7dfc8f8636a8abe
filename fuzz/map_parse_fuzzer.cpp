// Map files from arbitrary bytes: parseMap either returns a map that keeps the format's
// promises or throws MapParseError with a readable one-line message. A parsed map written
// back as text parses to the same map, bit for bit.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "libtrq/map/map_file.hpp"

namespace {

using libtrq::map::MapParseError;
using libtrq::map::MapSegment;
using libtrq::map::WorldMap;

const std::string kSource = "<fuzz>";

void appendNumber(std::string& text, float value) {
  char buffer[32];
  // Shortest text that reads back as the same float.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  text.append(" ").append(buffer, result.ptr);
}

std::string writeMap(const WorldMap& map) {
  std::string text = "table";
  appendNumber(text, map.table_width_cm);
  appendNumber(text, map.table_height_cm);
  text += "\n";
  for (const MapSegment& segment : map.segments) {
    text += segment.kind == libtrq::map::LINE ? "line" : "wall";
    for (const float value : {segment.x1, segment.y1, segment.x2, segment.y2, segment.stroke_width_cm}) {
      appendNumber(text, value);
    }
    text += "\n";
  }
  return text;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameMap(const WorldMap& a, const WorldMap& b) {
  if (!sameBits(a.table_width_cm, b.table_width_cm) || !sameBits(a.table_height_cm, b.table_height_cm) ||
      a.segments.size() != b.segments.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    const MapSegment& s = a.segments[i];
    const MapSegment& t = b.segments[i];
    if (s.kind != t.kind || !sameBits(s.x1, t.x1) || !sameBits(s.y1, t.y1) || !sameBits(s.x2, t.x2) ||
        !sameBits(s.y2, t.y2) || !sameBits(s.stroke_width_cm, t.stroke_width_cm)) {
      return false;
    }
  }
  return true;
}

bool finite(const MapSegment& s) {
  return std::isfinite(s.x1) && std::isfinite(s.y1) && std::isfinite(s.x2) && std::isfinite(s.y2) &&
         std::isfinite(s.stroke_width_cm);
}

// Where the point-to-segment distance is computed without overflow (tables are a few metres;
// 1e6 cm leaves all squares far inside float range), a line's own end points lie on it.
bool withinGeometricRange(const MapSegment& s) {
  constexpr float kLimit = 1e6F;
  return std::fabs(s.x1) < kLimit && std::fabs(s.y1) < kLimit && std::fabs(s.x2) < kLimit &&
         std::fabs(s.y2) < kLimit;
}

void checkParsed(const WorldMap& map, std::string_view text) {
  FUZZ_CHECK(std::isfinite(map.table_width_cm) && map.table_width_cm >= 0.0F);
  FUZZ_CHECK(std::isfinite(map.table_height_cm) && map.table_height_cm >= 0.0F);
  // Every segment comes from a line of its own.
  FUZZ_CHECK(map.segments.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for (const MapSegment& segment : map.segments) {
    FUZZ_CHECK(segment.kind == libtrq::map::LINE || segment.kind == libtrq::map::WALL);
    FUZZ_CHECK(finite(segment));
    FUZZ_CHECK(segment.stroke_width_cm >= 0.0F);
    if (segment.kind == libtrq::map::LINE && withinGeometricRange(segment)) {
      const WorldMap single{0.0F, 0.0F, {segment}};
      FUZZ_CHECK(libtrq::map::isOnLine(single, segment.x1, segment.y1));
      FUZZ_CHECK(libtrq::map::isOnLine(single, segment.x2, segment.y2));
    }
  }
  FUZZ_CHECK(sameMap(libtrq::map::parseMap(writeMap(map), kSource), map));
}

// The message names the source first and stays one line of printable ASCII, whatever bytes
// the input held.
void checkError(const MapParseError& error) {
  const std::string_view message = error.what();
  FUZZ_CHECK(message.substr(0, kSource.size()) == kSource);
  FUZZ_CHECK(error.source() == kSource);
  for (const char c : message) {
    FUZZ_CHECK(c >= 0x20 && c < 0x7F);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    checkParsed(libtrq::map::parseMap(text, kSource), text);
  } catch (const MapParseError& error) {
    checkError(error);
  }
  return 0;
}
