#include "libtrq/odometry/stm32/turn_axis.hpp"

#include <array>
#include <stdexcept>
#include <utility>

#include "libtrq/text/utf8_text.hpp"

namespace libtrq::odometry::stm32 {
namespace {

using hal::imu::TurnAxisMode;

constexpr std::array<std::pair<std::string_view, TurnAxisMode>, 10> kAxisNames{{
    {"world_z", TurnAxisMode::WORLD_Z},
    {"yaw", TurnAxisMode::WORLD_Z},
    {"heading", TurnAxisMode::WORLD_Z},
    {"", TurnAxisMode::WORLD_Z},
    {"body_x", TurnAxisMode::BODY_X},
    {"x", TurnAxisMode::BODY_X},
    {"body_y", TurnAxisMode::BODY_Y},
    {"y", TurnAxisMode::BODY_Y},
    {"body_z", TurnAxisMode::BODY_Z},
    {"z", TurnAxisMode::BODY_Z},
}};

/// Lower-cases ASCII letters only (the POSIX locale's mapping) and reads '-' and ' ' as '_'.
std::string normalise(std::string_view text) {
  std::string normalised(text);
  for (char& c : normalised) {
    if (c == '-' || c == ' ') {
      c = '_';
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return normalised;
}

}  // namespace

hal::imu::TurnAxisSetting parseTurnAxis(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string name = normalise(negative ? text.substr(1) : text);
  for (const auto& [axis_name, mode] : kAxisNames) {
    if (name == axis_name) {
      return {mode, negative ? -1.0F : 1.0F};
    }
  }
  // The text is quoted as given; only bytes that would break the message (not UTF-8, NUL) are
  // escaped, so that the error reaches Python whole.
  throw std::invalid_argument("Invalid turn axis mode '" + text::escapeInvalidUtf8(text) +
                              "'. Expected one of: [-]world_z, [-]body_x, [-]body_y, [-]body_z");
}

}  // namespace libtrq::odometry::stm32
