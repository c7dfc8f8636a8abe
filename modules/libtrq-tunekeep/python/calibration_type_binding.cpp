#include "bindings.hpp"
#include "libtrq/tunekeep/calibration_type.hpp"

namespace libtrq::tunekeep::python {

void defineCalibrationType(pybind11::module_& m) {
  // Only IR_SENSOR has a name; CalibrationType(1) still reaches the camera section.
  pybind11::enum_<CalibrationType>(
      m, "CalibrationType",
      "Sensor a calibration belongs to; CalibrationType(1) is the camera, other values the unknown section.")
      .value("IR_SENSOR", IR_SENSOR)
      .export_values();
}

}  // namespace libtrq::tunekeep::python
