/*
 * Pins down the map text format and its errors. parseMap reads a table line and line and wall
 * segments into a WorldMap. Every failure is a MapParseError carrying the source name, a line
 * number (0 when the whole text is at fault) and a message prefixed with both. loadMap adds file
 * errors: a missing path, a directory and a size cap. Random byte texts check that the parser
 * fails only by MapParseError.
 */
#include <gtest/gtest.h>

#include "case_names.hpp"

#include <string>

#include "libtrq/map/map_file.hpp"

using namespace libtrq::map;

namespace {

// Comments after #, blank lines, leading spaces, a CRLF ending, and number forms such as -5, 1e1,
// .5 and +3 are all accepted; segments keep their file order.
TEST(ParseMap, ReadsTableLinesAndWallsInOrder) {
  const WorldMap map = parseMap(
      "# a course\n"
      "table 200 150   # size\n"
      "\n"
      "line 10 20 190 20 2.5\n"
      "  wall 100 0 100 60 4\r\n"
      "line -5 1e1 .5 +3 0\n");
  EXPECT_EQ(map.table_width_cm, 200.0F);
  EXPECT_EQ(map.table_height_cm, 150.0F);
  ASSERT_EQ(map.segments.size(), 3U);
  EXPECT_EQ(map.segments[0].kind, LINE);
  EXPECT_EQ(map.segments[0].stroke_width_cm, 2.5F);
  EXPECT_EQ(map.segments[1].kind, WALL);
  EXPECT_EQ(map.segments[1].y2, 60.0F);
  EXPECT_EQ(map.segments[2].x1, -5.0F);
  EXPECT_EQ(map.segments[2].y1, 10.0F);
  EXPECT_EQ(map.segments[2].x2, 0.5F);
  EXPECT_EQ(map.segments[2].y2, 3.0F);
}

// line is the expected error line, or 0 for faults of the whole text; message_part must appear
// somewhere in what().
struct BadMapCase {
  const char* name;
  std::string text;
  std::size_t line;
  const char* message_part;
};

class ParseMapErrorTest : public ::testing::TestWithParam<BadMapCase> {};

TEST_P(ParseMapErrorTest, NamesSourceLineAndFault) {
  const BadMapCase& c = GetParam();
  try {
    parseMap(c.text, "course.ftmap");
    FAIL() << c.name << ": no error";
  } catch (const MapParseError& e) {
    EXPECT_EQ(e.source(), "course.ftmap") << c.name;
    EXPECT_EQ(e.line(), c.line) << c.name;
    const std::string what = e.what();
    const std::string prefix = c.line > 0 ? "course.ftmap:" + std::to_string(c.line) + ": " : "course.ftmap: ";
    // rfind from position 0 can match only at the very start, so this checks that what() begins
    // with the prefix.
    EXPECT_EQ(what.rfind(prefix, 0), 0U) << what;
    EXPECT_NE(what.find(c.message_part), std::string::npos) << c.name << ": " << what;
  }
}

// Each case breaks one rule. The binary case gives its length, 16, because it holds a NUL byte,
// and expects unprintable bytes to appear escaped as \xNN in the message.
INSTANTIATE_TEST_SUITE_P(
    Faults, ParseMapErrorTest,
    ::testing::Values(
        BadMapCase{"unknown keyword", "table 1 1\nlien 0 0 1 1 1\n", 2, "unknown keyword 'lien'"},
        BadMapCase{"missing field", "table 1 1\nwall 0 0 1 1\n", 2, "'wall' takes 5 numbers, got 4"},
        BadMapCase{"extra field", "table 1 1 1\n", 1, "'table' takes 2 numbers, got 3"},
        BadMapCase{"not a number", "table 1 1\nline 0 zero 1 1 1\n", 2, "y1 'zero' is not a number"},
        BadMapCase{"trailing junk", "table 1 1\nline 0 1cm 1 1 1\n", 2, "y1 '1cm' is not a number"},
        BadMapCase{"nan", "table nan 1\n", 1, "width_cm 'nan' is not a finite number"},
        BadMapCase{"inf", "table 1 1\nline 0 0 inf 1 1\n", 2, "x2 'inf' is not a finite number"},
        BadMapCase{"overflow", "table 1e39 1\n", 1, "'1e39' is out of range"},
        BadMapCase{"negative width", "table 1 1\nline 0 0 1 1 -2\n", 2, "width_cm '-2' must not be negative"},
        BadMapCase{"negative thickness", "table 1 1\nwall 0 0 1 1 -0.5\n", 2, "thickness_cm '-0.5'"},
        BadMapCase{"negative table", "table -1 1\n", 1, "width_cm '-1' must not be negative"},
        BadMapCase{"duplicate table", "table 1 1\n\ntable 2 2\n", 3, "first given on line 1"},
        BadMapCase{"missing table", "line 0 0 1 1 1\n", 0, "missing 'table"},
        BadMapCase{"empty text", "", 0, "missing 'table"},
        BadMapCase{"binary junk", std::string("table 1 1\n\x01\xff\x00zz 1\n", 16), 2,
                   "unknown keyword '\\x01\\xff\\x00zz'"}),
    NameOfCase());

TEST(LoadMap, MissingFileNamesThePath) {
  try {
    loadMap("/nonexistent/dir/course.ftmap");
    FAIL() << "no error";
  } catch (const MapParseError& e) {
    EXPECT_EQ(e.line(), 0U);
    EXPECT_NE(std::string(e.what()).find("/nonexistent/dir/course.ftmap: cannot open map file"), std::string::npos)
        << e.what();
  }
}

// A UTF-8 byte order mark is skipped once, and only at the start; a second one, or one on a later
// line, makes a parse error.
TEST(ParseMap, SkipsALeadingUtf8ByteOrderMarkOnly) {
  EXPECT_EQ(parseMap("\xEF\xBB\xBFtable 3 4\n").table_height_cm, 4.0F);
  EXPECT_THROW(parseMap("table 3 4\n\xEF\xBB\xBFline 0 0 1 1 1\n"), MapParseError);
  EXPECT_THROW(parseMap("\xEF\xBB\xBF\xEF\xBB\xBFtable 3 4\n"), MapParseError);
}

// Returns what() of the error loadMap raises, after checking that it names the path as its source.
// If nothing is thrown, it records a failure and returns an empty string.
std::string loadError(const std::string& path) {
  try {
    loadMap(path);
  } catch (const MapParseError& e) {
    EXPECT_EQ(e.source(), path);
    return e.what();
  }
  ADD_FAILURE() << "no error for " << path;
  return "";
}

TEST(LoadMap, RefusesADirectory) {
  EXPECT_EQ(loadError("/tmp"), "/tmp: cannot read map file: Is a directory");
}

// /dev/zero never ends, so only the 16 MiB cap stops the read.
TEST(LoadMap, StopsReadingAnEndlessFileAtTheCap) {
  EXPECT_EQ(loadError("/dev/zero"), "/dev/zero: map file is larger than 16 MiB, the most a map file may hold");
}

// what() escapes the non-UTF-8 byte as \xe9, while source() keeps the raw bytes.
TEST(MapParseError, EscapesASourceThatIsNotUtf8) {
  const MapParseError error("caf\xE9.ftmap", 3, "bad");
  EXPECT_STREQ(error.what(), "caf\\xe9.ftmap:3: bad");
  EXPECT_EQ(error.source(), "caf\xE9.ftmap");
}

TEST(ParseMap, NeverCrashesOnArbitraryBytes) {
  // A deterministic byte soup over the keywords and number characters.
  // Sized by the literal itself: it holds a NUL byte, so strlen would cut it short.
  static constexpr char kAlphabet[] = "tablewin 0123456789.-+eEnaf#\n\r\t\x00\xff";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  // A fixed seed and a linear congruential step produce the same 2000 texts on every run; bits
  // from 16 up pick each of the 60 characters.
  std::uint32_t state = 12345;
  for (int round = 0; round < 2000; ++round) {
    // Every third text starts with a valid table line, so parsing gets past the missing-table
    // check into the segment lines.
    std::string text = round % 3 == 0 ? "table 10 10\n" : "";
    for (int i = 0; i < 60; ++i) {
      state = state * 1664525U + 1013904223U;
      text += alphabet[(state >> 16) % alphabet.size()];
    }
    try {
      const WorldMap map = parseMap(text);
      // A text that parses must hold a non-negative width; any exception other than MapParseError
      // fails the test.
      EXPECT_GE(map.table_width_cm, 0.0F);
    } catch (const MapParseError&) {
    }
  }
}

}  // namespace
