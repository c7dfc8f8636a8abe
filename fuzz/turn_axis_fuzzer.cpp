// Turn-axis texts from arbitrary bytes: parseTurnAxis accepts exactly the axis names (one
// leading '-', case, '-' or ' ' for '_') and refuses everything else with the documented
// std::invalid_argument.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "libtrq/odometry/stm32/turn_axis.hpp"

namespace {

using libtrq::hal::imu::TurnAxisMode;
using libtrq::hal::imu::TurnAxisSetting;
using libtrq::odometry::stm32::parseTurnAxis;

constexpr std::string_view kExpectedTail = "'. Expected one of: [-]world_z, [-]body_x, [-]body_y, [-]body_z";

// The name that the setting's mode is written as in configurations.
std::string canonicalName(const TurnAxisSetting& setting) {
  static const char* const kNames[] = {"world_z", "body_x", "body_y", "body_z"};
  return std::string(setting.sign < 0.0F ? "-" : "") + kNames[static_cast<int>(setting.mode)];
}

std::string upperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return upper;
}

bool sameSetting(const TurnAxisSetting& a, const TurnAxisSetting& b) { return a.mode == b.mode && a.sign == b.sign; }

void checkAccepted(std::string_view text, const TurnAxisSetting& setting) {
  const auto mode = static_cast<int>(setting.mode);
  FUZZ_CHECK(mode >= static_cast<int>(TurnAxisMode::WORLD_Z) && mode <= static_cast<int>(TurnAxisMode::BODY_Z));
  FUZZ_CHECK(setting.sign == (!text.empty() && text.front() == '-' ? -1.0F : 1.0F));
  FUZZ_CHECK(text.size() <= std::string_view("-heading").size());
  FUZZ_CHECK(sameSetting(parseTurnAxis(canonicalName(setting)), setting));
  FUZZ_CHECK(sameSetting(parseTurnAxis(upperCase(text)), setting));
}

void checkRefused(const std::invalid_argument& error) {
  const std::string_view message = error.what();
  FUZZ_CHECK(message.rfind("Invalid turn axis mode '", 0) == 0);
  FUZZ_CHECK(message.size() >= kExpectedTail.size() &&
             message.substr(message.size() - kExpectedTail.size()) == kExpectedTail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    checkAccepted(text, parseTurnAxis(text));
  } catch (const std::invalid_argument& error) {
    checkRefused(error);
  }
  return 0;
}
