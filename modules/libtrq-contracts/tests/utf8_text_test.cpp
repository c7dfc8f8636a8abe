#include "libtrq/text/utf8_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace libtrq::text {
namespace {

struct EscapeCase {
  std::string input;
  std::string escaped;
};

// Named by the input with every byte outside printable ASCII as \xNN, so test names stay one plain line.
void PrintTo(const EscapeCase& c, std::ostream* os) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const unsigned char byte : c.input) {
    if (byte >= 0x20 && byte < 0x7F) {
      *os << static_cast<char>(byte);
    } else {
      *os << "\\x" << kHex[byte >> 4] << kHex[byte & 0xF];
    }
  }
}

class EscapeInvalidUtf8Test : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeInvalidUtf8Test, KeepsWellFormedTextAndEscapesTheRest) {
  EXPECT_EQ(escapeInvalidUtf8(GetParam().input), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Text, EscapeInvalidUtf8Test,
    ::testing::Values(EscapeCase{"", ""}, EscapeCase{"world_z -Y\t\\", "world_z -Y\t\\"},
                      EscapeCase{"w\xC3\xB6rld \xE2\x98\x83 \xF0\x9F\x98\x80", "w\xC3\xB6rld \xE2\x98\x83 \xF0\x9F\x98\x80"},
                      EscapeCase{std::string("a\0b", 3), "a\\x00b"},
                      EscapeCase{"ab\xFF" "c", "ab\\xffc"},
                      EscapeCase{"\xC3", "\\xc3"},                       // cut off at the end
                      EscapeCase{"\xC3(", "\\xc3("},                     // bad continuation
                      EscapeCase{"\xC0\xAF", "\\xc0\\xaf"},              // overlong '/'
                      EscapeCase{"\xED\xA0\x80", "\\xed\\xa0\\x80"},     // UTF-16 surrogate
                      EscapeCase{"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
                      EscapeCase{"\xFE\xFF", "\\xfe\\xff"}));

}  // namespace
}  // namespace libtrq::text
