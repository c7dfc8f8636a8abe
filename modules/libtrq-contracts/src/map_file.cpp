/*
 * Turns map text into a WorldMap and reports every flaw as a MapParseError carrying the source, a
 * line number and a one-line reason. loadMap reads the file through readCapped, which bounds its
 * size, and hands the bytes to parseMap. parseMap strips a leading byte-order mark and splits each
 * line into fields with splitFields. It then dispatches on the first field: "table" sets the table
 * size once, a keyword listed in kSegmentKeywords appends a segment, and anything else fails.
 * LineParser ties the number of the line being parsed to its checks, so each failure it raises
 * points at that line.
 */
#include "libtrq/map/map_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "libtrq/text/utf8_text.hpp"

namespace libtrq::map {

namespace {

// The longest part of a token shown in a message; a 30-byte token shows its first 24 bytes
// followed by "...".
constexpr std::size_t kShownTokenLength = 24;

// The source is escaped: a file name need not be UTF-8, and the message must reach Python whole.
std::string describe(std::string_view source, std::size_t line, const std::string& reason) {
  std::string text = text::escapeInvalidUtf8(source);
  if (line > 0) {
    text.append(":").append(std::to_string(line));
  }
  return text.append(": ").append(reason);
}

// Quotes a token for an error message; control and non-ASCII bytes become \xNN so that
// junk input still yields a readable one-line message.
std::string quoted(std::string_view token) {
  std::string text = "'";
  for (std::size_t i = 0; i < token.size() && i < kShownTokenLength; ++i) {
    const auto byte = static_cast<unsigned char>(token[i]);
    // Printable ASCII passes through unchanged; any other byte, such as 0x1B, becomes \x1b.
    if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
    } else {
      text::appendHexEscape(text, byte);
    }
  }
  if (token.size() > kShownTokenLength) {
    text += "...";
  }
  return text + "'";
}

// Fields are split on spaces, tabs and carriage returns, the last so that CRLF files parse like LF
// ones. '#' ends the line even inside a token, so "wall 0 0 10 0 2 # edge" yields six fields and
// "5#x" yields only "5".
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) {
      ++pos;
    }
    if (pos == line.size() || line[pos] == '#') {
      break;
    }
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\r' &&
           line[pos] != '#') {
      ++pos;
    }
    fields.push_back(line.substr(start, pos - start));
  }
  return fields;
}

// One expected number: its name for messages, and whether a negative value is refused.
struct NumberField {
  const char* name;
  bool non_negative;
};

// Binds the source and line number of the line being parsed, so fail and the number checks throw
// errors that point at that line.
struct LineParser {
  std::string_view source;
  std::size_t line_number;

  [[noreturn]] void fail(const std::string& reason) const {
    throw MapParseError(std::string(source), line_number, reason);
  }

  float number(std::string_view token, const NumberField& field) const {
    float value = 0.0F;
    // from_chars takes no leading plus; accept one in front of a digit or a dot.
    const bool explicit_plus = token.size() > 1 && token[0] == '+' && token[1] != '-' && token[1] != '+';
    const char* first = token.data() + (explicit_plus ? 1 : 0);
    const auto [end, error] = std::from_chars(first, token.data() + token.size(), value);
    // The checks run in this order so each token gets the most precise reason: out of range first
    // (such as 1e99, too large for a float), then unparsed or leftover text (such as "12cm"), then
    // inf or nan, which from_chars accepts, then a sign the field forbids. -0 passes, since it is
    // not less than 0.
    if (error == std::errc::result_out_of_range) {
      fail(std::string(field.name) + " " + quoted(token) + " is out of range");
    }
    if (error != std::errc() || end != token.data() + token.size()) {
      fail(std::string(field.name) + " " + quoted(token) + " is not a number");
    }
    if (!std::isfinite(value)) {
      fail(std::string(field.name) + " " + quoted(token) + " is not a finite number");
    }
    if (field.non_negative && value < 0.0F) {
      fail(std::string(field.name) + " " + quoted(token) + " must not be negative");
    }
    return value;
  }

  template <std::size_t N>
  std::array<float, N> numbers(const std::vector<std::string_view>& fields,
                               const std::array<NumberField, N>& fields_expected) const {
    const std::string keyword(fields.front());
    // Callers pass a non-empty field list with the keyword first. For "table 100" this reports
    // "'table' takes 2 numbers, got 1 (expected: table <width_cm> <height_cm>)".
    if (fields.size() - 1 != N) {
      std::string expected = keyword;
      for (const NumberField& field : fields_expected) {
        expected += std::string(" <") + field.name + ">";
      }
      fail("'" + keyword + "' takes " + std::to_string(N) + " numbers, got " +
           std::to_string(fields.size() - 1) + " (expected: " + expected + ")");
    }
    std::array<float, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
      values[i] = number(fields[i + 1], fields_expected[i]);
    }
    return values;
  }
};

constexpr std::array<NumberField, 2> kTableFields{{{"width_cm", true}, {"height_cm", true}}};
// Each array lists its keyword's numbers in the order they appear on the line. segmentFrom copies
// the five segment numbers into MapSegment by position, so this order must match MapSegment's
// members.
constexpr std::array<NumberField, 5> kLineFields{
    {{"x1", false}, {"y1", false}, {"x2", false}, {"y2", false}, {"width_cm", true}}};
constexpr std::array<NumberField, 5> kWallFields{
    {{"x1", false}, {"y1", false}, {"x2", false}, {"y2", false}, {"thickness_cm", true}}};

/// A keyword that adds one segment to the map. A new map element is one more row here (and
/// its kind constant in world_map.hpp, its line in scenes/README.md).
struct SegmentKeyword {
  std::string_view keyword;
  std::uint8_t kind;
  const std::array<NumberField, 5>& fields;
};

// Each entry's fields refers to one of the constexpr arrays above, which live for the whole
// program.
constexpr std::array<SegmentKeyword, 2> kSegmentKeywords{{{"line", LINE, kLineFields}, {"wall", WALL, kWallFields}}};

// A linear search; null means the keyword is not a segment keyword, and parseMap then reports it
// as unknown.
const SegmentKeyword* findSegmentKeyword(std::string_view keyword) {
  for (const SegmentKeyword& entry : kSegmentKeywords) {
    if (entry.keyword == keyword) {
      return &entry;
    }
  }
  return nullptr;
}

/// "table, line or wall": every keyword the parser knows.
std::string knownKeywords() {
  std::string known = "table";
  // With the two entries, the loop adds ", line" and then " or wall", giving "table, line or
  // wall".
  for (std::size_t i = 0; i < kSegmentKeywords.size(); ++i) {
    known += i + 1 == kSegmentKeywords.size() ? " or " : ", ";
    known += kSegmentKeywords[i].keyword;
  }
  return known;
}

MapSegment segmentFrom(std::uint8_t kind, const std::array<float, 5>& v) {
  return MapSegment{kind, v[0], v[1], v[2], v[3], v[4]};
}

}  // namespace

// The base is initialised before the members, so describe reads source before source_ takes it by
// move.
MapParseError::MapParseError(std::string source, std::size_t line, const std::string& reason)
    : std::runtime_error(describe(source, line, reason)), source_(std::move(source)), line_(line) {}

WorldMap parseMap(std::string_view text, const std::string& source) {
  // Editors on some systems start UTF-8 files with a byte-order mark; it is no keyword.
  constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
  // Removing the mark before counting lines keeps the first line numbered 1 and its keyword
  // intact.
  if (text.starts_with(kUtf8ByteOrderMark)) {
    text.remove_prefix(kUtf8ByteOrderMark.size());
  }
  WorldMap map;
  // 0 means no table has been seen yet, which works because line numbers start at 1; it also lets
  // the duplicate message name the line of the first table.
  std::size_t table_line = 0;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    ++line_number;
    // On a last line without a newline, find returns npos, which is clamped to the size. pos then
    // steps past the text and the loop ends, so a trailing newline adds no empty extra line.
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::vector<std::string_view> fields = splitFields(text.substr(pos, end - pos));
    pos = end + 1;
    // Blank and comment-only lines yield no fields and are skipped, but they still count toward
    // line numbers.
    if (fields.empty()) {
      continue;
    }
    const LineParser parser{source, line_number};
    const std::string_view keyword = fields.front();
    // The table line may appear anywhere in the file, before or after segments.
    if (keyword == "table") {
      if (table_line != 0) {
        parser.fail("duplicate 'table' (first given on line " + std::to_string(table_line) + ")");
      }
      const auto size = parser.numbers(fields, kTableFields);
      map.table_width_cm = size[0];
      map.table_height_cm = size[1];
      table_line = line_number;
    } else if (const SegmentKeyword* segment = findSegmentKeyword(keyword)) {
      map.segments.push_back(segmentFrom(segment->kind, parser.numbers(fields, segment->fields)));
    } else {
      parser.fail("unknown keyword " + quoted(keyword) + " (expected " + knownKeywords() + ")");
    }
  }
  if (table_line == 0) {
    throw MapParseError(source, 0, "missing 'table <width_cm> <height_cm>' line");
  }
  return map;
}

namespace {

[[noreturn]] void failToRead(const std::string& path, int error) {
  throw MapParseError(path, 0, std::string("cannot read map file: ") + std::strerror(error));
}

// The file's bytes, at most kMaxMapFileBytes: reading stops one byte beyond the cap, so an
// endless source such as /dev/zero is refused instead of filling the memory.
std::string readCapped(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of programs started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw MapParseError(path, 0, std::string("cannot open map file: ") + std::strerror(errno));
  }
  // Closes the descriptor on every way out, including each throw below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    failToRead(path, errno);
  }
  // Opening a directory read-only succeeds, so a directory is caught here and reported with
  // EISDIR.
  if (S_ISDIR(info.st_mode)) {
    failToRead(path, EISDIR);
  }
  std::string contents;
  std::array<char, 64 * 1024> buffer{};
  while (contents.size() <= kMaxMapFileBytes) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    // A read cut short by a signal is retried rather than reported.
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      failToRead(path, errno);
    }
    // A read of 0 bytes means end of file, so the contents are complete.
    if (count == 0) {
      return contents;
    }
    contents.append(buffer.data(), static_cast<std::size_t>(count));
  }
  // kMaxMapFileBytes >> 20 gives the cap in whole MiB.
  throw MapParseError(path, 0, "map file is larger than " + std::to_string(kMaxMapFileBytes >> 20) +
                                   " MiB, the most a map file may hold");
}

}  // namespace

// The path serves as the error source both for read failures and for parse errors.
WorldMap loadMap(const std::string& path) { return parseMap(readCapped(path), path); }

}  // namespace libtrq::map
