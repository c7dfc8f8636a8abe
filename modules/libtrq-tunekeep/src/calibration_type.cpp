/*
 * Maps each calibration type to the name of its section under the root key, falling back to one
 * fixed name for values outside the enumeration.
 */
#include "libtrq/tunekeep/calibration_type.hpp"

namespace libtrq::tunekeep {

std::string typeSectionName(CalibrationType type) {
  switch (type) {
    case IR_SENSOR:
      return "ir-calibration";
    case CAMERA:
      return "cam-calibration";
  }
  return "unknown-calibration";
}

}  // namespace libtrq::tunekeep
