#pragma once

#include <pybind11/pybind11.h>

#include <array>

#include "libtrq/map/world_map.hpp"

namespace libtrq::localization::python {

void defineRecords(pybind11::module_& m);
void defineService(pybind11::module_& m);

/// sigma from a 3-vector numpy accepts (shape (3,) or (3, 1)), else from a 3-element sequence.
std::array<double, 3> sigmaFromPython(const pybind11::handle& value);

/// A sensor offset from any object with forward_cm and strafe_cm, a (forward_cm, strafe_cm)
/// pair, else from a SensorOffset.
map::SensorOffset sensorFromPython(const pybind11::handle& value);

}  // namespace libtrq::localization::python
