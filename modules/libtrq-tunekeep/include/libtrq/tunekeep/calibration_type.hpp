#pragma once

#include <cstdint>
#include <string>

namespace libtrq::tunekeep {

/// Sensor a calibration belongs to. Unscoped on purpose: Python compares members with plain
/// integers. Values without a name are valid and select the unknown section.
enum CalibrationType : std::int32_t {
  IR_SENSOR = 0,
  CAMERA = 1,
};

/// Key of the type's section under "root": "ir-calibration", "cam-calibration" or
/// "unknown-calibration".
std::string typeSectionName(CalibrationType type);

}  // namespace libtrq::tunekeep
