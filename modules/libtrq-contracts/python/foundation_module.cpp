#include <pybind11/pybind11.h>

#include "kestrix/bindings/value_record.hpp"
#include "libtrq/foundation/pose.hpp"

namespace py = pybind11;
using libtrq::foundation::Pose;

namespace {

using kestrix::bindings::compactFloat32Text;
using kestrix::bindings::field;

// Whole numbers without a decimal point ("Pose(x=1, y=2, z=0, heading=0.5)"), every value by
// the shortest text that reads back to the same float32.
const kestrix::bindings::RecordFields kPoseFields{
    "Pose", field("x", &Pose::x, &compactFloat32Text), field("y", &Pose::y, &compactFloat32Text),
    field("z", &Pose::z, &compactFloat32Text), field("heading", &Pose::heading, &compactFloat32Text)};

}  // namespace

PYBIND11_MODULE(foundation, m) {
  m.doc() = "Common value types of kestrix.";
  auto pose = py::classh<Pose>(m, "Pose", "A pose: x, y, z in metres and heading in radians (32-bit floats).")
      .def(py::init([](float x, float y, float z, float heading) { return Pose{x, y, z, heading}; }),
           py::arg("x") = 0.0F, py::arg("y") = 0.0F, py::arg("z") = 0.0F, py::arg("heading") = 0.0F)
      .def_readwrite("x", &Pose::x)
      .def_readwrite("y", &Pose::y)
      .def_readwrite("z", &Pose::z)
      .def_readwrite("heading", &Pose::heading);
  kPoseFields.defineRepr(pose);
  kPoseFields.defineValueSemantics(pose);
}
