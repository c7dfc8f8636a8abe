/*
 * Builds the Python module localization: it imports the foundation, odometry and map modules so
 * their types are registered, then defines the records and the service.
 */
#include <pybind11/pybind11.h>

#include "bindings.hpp"

namespace py = pybind11;

PYBIND11_MODULE(localization, m) {
  m.doc() = "Python bindings for libtrq-localization (Phase-2 pass-through upgraded with a Phase-6 particle-filter core).";
  py::module_::import("kestrix.foundation");
  py::module_::import("kestrix.odometry");
  py::module_::import("kestrix.map");
  libtrq::localization::python::defineRecords(m);
  libtrq::localization::python::defineService(m);
}
