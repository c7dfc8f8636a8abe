// Turn-axis texts from arbitrary bytes: parseTurnAxis accepts exactly the axis names (one
// leading '-', case, '-' or ' ' for '_') and refuses everything else with the documented
// std::invalid_argument, whose message stays readable whatever the bytes.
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

// Well-formed UTF-8 as Python's strict decoder takes it: shortest forms only, no surrogates,
// nothing beyond U+10FFFF. Written apart from the library's escaping, to check it.
bool wellFormedUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t smallest = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, smallest = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code = (code << 6) | (next & 0x3F);
    }
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// The message quotes the text as given when it is readable text, and is always readable text
// itself: well-formed UTF-8, and whole up to the expected tail (what() ends at a NUL).
void checkRefused(std::string_view text, const std::invalid_argument& error) {
  const std::string_view message = error.what();
  FUZZ_CHECK(message.rfind("Invalid turn axis mode '", 0) == 0);
  FUZZ_CHECK(message.size() >= kExpectedTail.size() &&
             message.substr(message.size() - kExpectedTail.size()) == kExpectedTail);
  FUZZ_CHECK(wellFormedUtf8(message));
  if (wellFormedUtf8(text) && text.find('\0') == std::string_view::npos) {
    FUZZ_CHECK(message == "Invalid turn axis mode '" + std::string(text) + std::string(kExpectedTail));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    checkAccepted(text, parseTurnAxis(text));
  } catch (const std::invalid_argument& error) {
    checkRefused(text, error);
  }
  return 0;
}
