#include <pybind11/pybind11.h>

#include <cstdio>
#include <string>

#include "kestrix/bindings/value_record.hpp"
#include "libtrq/foundation/pose.hpp"

namespace py = pybind11;
using libtrq::foundation::Pose;

namespace {

std::string poseRepr(const Pose& p) {
  char text[160];
  std::snprintf(text, sizeof text, "Pose(x=%g, y=%g, z=%g, heading=%g)", p.x, p.y, p.z, p.heading);
  return text;
}

const kestrix::bindings::RecordFields kPoseFields{
    "Pose", kestrix::bindings::field("x", &Pose::x), kestrix::bindings::field("y", &Pose::y),
    kestrix::bindings::field("z", &Pose::z), kestrix::bindings::field("heading", &Pose::heading)};

}  // namespace

PYBIND11_MODULE(foundation, m) {
  m.doc() = "Common value types of kestrix.";
  auto pose = py::classh<Pose>(m, "Pose", "A pose: x, y, z in metres and heading in radians (32-bit floats).")
      .def(py::init([](float x, float y, float z, float heading) { return Pose{x, y, z, heading}; }),
           py::arg("x") = 0.0F, py::arg("y") = 0.0F, py::arg("z") = 0.0F, py::arg("heading") = 0.0F)
      .def_readwrite("x", &Pose::x)
      .def_readwrite("y", &Pose::y)
      .def_readwrite("z", &Pose::z)
      .def_readwrite("heading", &Pose::heading)
      .def("__repr__", &poseRepr);
  kPoseFields.defineValueSemantics(pose);
}
