#include <pybind11/stl.h>

#include "bindings.hpp"
#include "libtrq/tunekeep/CalibrationStore.hpp"

namespace libtrq::tunekeep::python {

namespace py = pybind11;

// Every call reads or writes the file and a store may wait up to 30 s for another
// writer's lock, so the interpreter lock is let go for the call: other Python threads keep running.
using ReleaseInterpreter = py::call_guard<py::gil_scoped_release>;

void defineStoreFunctions(py::module_& m) {
  m.def(
      "store_readings",
      [](CalibrationType type, float whiteThreshold, float blackThreshold,
         const std::string& set_name) {
        CalibrationStore::instance().store_readings(type, whiteThreshold, blackThreshold,
                                                    set_name);
      },
      "Stores the readings in the File", py::arg("type"), py::arg("whiteThreshold"),
      py::arg("blackThreshold"), py::arg("set_name") = std::string("default"), ReleaseInterpreter());
  m.def(
      "get_readings",
      [](CalibrationType type, const std::string& set_name) {
        return CalibrationStore::instance().get_readings(type, set_name);
      },
      "Get the values of the last reading from the File", py::arg("type"),
      py::arg("set_name") = std::string("default"), ReleaseInterpreter());
  m.def(
      "has_readings",
      [](CalibrationType type, const std::string& set_name) {
        return CalibrationStore::instance().has_readings(type, set_name);
      },
      "Checks if values are present for that reading", py::arg("type"),
      py::arg("set_name") = std::string("default"), ReleaseInterpreter());
  m.def(
      "get_set_names",
      [](CalibrationType type) { return CalibrationStore::instance().get_set_names(type); },
      "Returns the names of all calibration sets for a type", py::arg("type"), ReleaseInterpreter());
}

}  // namespace libtrq::tunekeep::python
