/*
 * Tests parseTurnAxis against three tables. The first pairs accepted spellings with the mode and
 * sign they yield. The second holds rejected text that must come back quoted unchanged in an
 * std::invalid_argument message. The third holds text whose NUL or non-UTF-8 bytes the message
 * must show as lowercase \xNN escapes.
 */
#include "libtrq/odometry/stm32/turn_axis.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using libtrq::hal::imu::TurnAxisMode;
using libtrq::odometry::stm32::parseTurnAxis;

struct AxisCase {
  const char* text;
  TurnAxisMode mode;
  float sign;
  // Prints only the input text, so parameterized test names and failures show which spelling was
  // tried.
  friend void PrintTo(const AxisCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class ParseTurnAxis : public testing::TestWithParam<AxisCase> {};

TEST_P(ParseTurnAxis, AcceptsNamesAliasesAndOneSign) {
  const auto setting = parseTurnAxis(GetParam().text);
  EXPECT_EQ(setting.mode, GetParam().mode);
  EXPECT_EQ(setting.sign, GetParam().sign);
}

// Case and the separator (space, dash, underscore) do not matter; yaw and heading are aliases of
// world_z, and a bare letter names a body axis. The empty string and a lone "-" fall back to
// world_z, with "-" only flipping the sign.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseTurnAxis,
    testing::Values(AxisCase{"world_z", TurnAxisMode::WORLD_Z, 1.0F}, AxisCase{"-world_z", TurnAxisMode::WORLD_Z, -1.0F},
                    AxisCase{"World Z", TurnAxisMode::WORLD_Z, 1.0F}, AxisCase{"WORLD-Z", TurnAxisMode::WORLD_Z, 1.0F},
                    AxisCase{"YAW", TurnAxisMode::WORLD_Z, 1.0F}, AxisCase{"Heading", TurnAxisMode::WORLD_Z, 1.0F},
                    AxisCase{"Body-X", TurnAxisMode::BODY_X, 1.0F}, AxisCase{"x", TurnAxisMode::BODY_X, 1.0F},
                    AxisCase{"-z", TurnAxisMode::BODY_Z, -1.0F}, AxisCase{"-Body Y", TurnAxisMode::BODY_Y, -1.0F},
                    AxisCase{"body_y", TurnAxisMode::BODY_Y, 1.0F}, AxisCase{"BODY_Z", TurnAxisMode::BODY_Z, 1.0F},
                    AxisCase{"", TurnAxisMode::WORLD_Z, 1.0F}, AxisCase{"-", TurnAxisMode::WORLD_Z, -1.0F}));

class RejectTurnAxis : public testing::TestWithParam<const char*> {};

// Surrounding whitespace, a tab, a doubled or plus sign, or an unknown word is refused, and the
// message quotes the input exactly.
TEST_P(RejectTurnAxis, QuotesTextAsGiven) {
  try {
    parseTurnAxis(GetParam());
    FAIL() << "accepted " << GetParam();
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), std::string("Invalid turn axis mode '") + GetParam() +
                                             "'. Expected one of: [-]world_z, [-]body_x, [-]body_y, [-]body_z");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RejectTurnAxis,
                         testing::Values("--x", " x", "x ", "+x", "roll", "body\xC3\x9F", "world_z\t"));

struct EscapedAxisCase {
  std::string text;
  std::string shown;
};

// Prints the escaped form so an embedded NUL or stray byte does not garble the test output.
void PrintTo(const EscapedAxisCase& c, std::ostream* os) { *os << '"' << c.shown << '"'; }

class RejectUnprintableTurnAxis : public testing::TestWithParam<EscapedAxisCase> {};

TEST_P(RejectUnprintableTurnAxis, EscapesWhatIsNotUtf8) {
  try {
    parseTurnAxis(GetParam().text);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), "Invalid turn axis mode '" + GetParam().shown +
                                             "'. Expected one of: [-]world_z, [-]body_x, [-]body_y, [-]body_z");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RejectUnprintableTurnAxis,
                         testing::Values(EscapedAxisCase{std::string("x\0y", 3), "x\\x00y"},
                                         EscapedAxisCase{"-ab\xFF", "-ab\\xff"},
                                         EscapedAxisCase{std::string("\0", 1), "\\x00"}));

}  // namespace
