#include <pybind11/pybind11.h>

#include <cstdio>
#include <string>

#include "libtrq/foundation/pose.hpp"

namespace py = pybind11;
using libtrq::foundation::Pose;

namespace {

std::string poseRepr(const Pose& p) {
  char text[160];
  std::snprintf(text, sizeof text, "Pose(x=%g, y=%g, z=%g, heading=%g)", p.x, p.y, p.z, p.heading);
  return text;
}

}  // namespace

PYBIND11_MODULE(foundation, m) {
  m.doc() = "Common value types of kestrix.";
  py::classh<Pose>(m, "Pose", "A pose: x, y, z in metres and heading in radians (32-bit floats).")
      .def(py::init([](float x, float y, float z, float heading) { return Pose{x, y, z, heading}; }),
           py::arg("x") = 0.0F, py::arg("y") = 0.0F, py::arg("z") = 0.0F, py::arg("heading") = 0.0F)
      .def_readwrite("x", &Pose::x)
      .def_readwrite("y", &Pose::y)
      .def_readwrite("z", &Pose::z)
      .def_readwrite("heading", &Pose::heading)
      .def("__eq__", [](const Pose& a, const Pose& b) { return a == b; }, py::is_operator())
      .def("__repr__", &poseRepr)
      .def(py::pickle([](const Pose& p) { return py::make_tuple(p.x, p.y, p.z, p.heading); },
                      [](const py::tuple& t) {
                        return Pose{t[0].cast<float>(), t[1].cast<float>(), t[2].cast<float>(),
                                    t[3].cast<float>()};
                      }));
}
