/*
 * Exposes the odometry interface to Python as the module odometry: DistanceFromOrigin as a value
 * record and IOdometry as a base class that Python code can subclass. C++ code holding an
 * IOdometry created in Python reaches it through PyOdometry. Each of its overrides forwards to the
 * Python method of the same name through callPureOverride, which raises if that method is missing
 * or returns the wrong type. Pose belongs to kestrix.foundation, which the module imports before
 * binding anything that returns it.
 */
#include <pybind11/pybind11.h>

#include "kestrix/bindings/value_record.hpp"
#include "libtrq/odometry/odometry.hpp"
#include "override_call.hpp"

namespace py = pybind11;
using libtrq::foundation::Pose;
using libtrq::odometry::DistanceFromOrigin;
using libtrq::odometry::IOdometry;

namespace {

using kestrix::bindings::callPureOverride;

// Overrides take the interpreter lock themselves, so native threads may call them.
class PyOdometry : public IOdometry, public py::trampoline_self_life_support {
 public:
  // Arguments such as dt are forwarded unchanged, and the name triple lets an error say which
  // IOdometry method returned what, against the Python type expected.
  void update(double dt) override { callPureOverride<void>(self(), {"IOdometry", "update", "None"}, dt); }
  Pose get_pose() override { return callPureOverride<Pose>(self(), {"IOdometry", "get_pose", "Pose"}); }
  DistanceFromOrigin get_distance_from_origin() override {
    return callPureOverride<DistanceFromOrigin>(self(),
                                                {"IOdometry", "get_distance_from_origin", "DistanceFromOrigin"});
  }
  double get_heading() override { return callPureOverride<double>(self(), {"IOdometry", "get_heading", "float"}); }
  double get_heading_error(double target_heading_rad) override {
    return callPureOverride<double>(self(), {"IOdometry", "get_heading_error", "float"}, target_heading_rad);
  }
  double get_absolute_heading() override {
    return callPureOverride<double>(self(), {"IOdometry", "get_absolute_heading", "float"});
  }
  double get_path_length() override {
    return callPureOverride<double>(self(), {"IOdometry", "get_path_length", "float"});
  }
  void reset() override { callPureOverride<void>(self(), {"IOdometry", "reset", "None"}); }

 private:
  // Hands callPureOverride this object as a const IOdometry*, so the override lookup runs against
  // the registered IOdometry type and not PyOdometry.
  const IOdometry* self() const { return this; }
};

// Field list that builds both the repr and the value semantics of DistanceFromOrigin below.
const kestrix::bindings::RecordFields kDistanceFields{
    "DistanceFromOrigin", kestrix::bindings::field("forward", &DistanceFromOrigin::forward),
    kestrix::bindings::field("lateral", &DistanceFromOrigin::lateral),
    kestrix::bindings::field("straight_line", &DistanceFromOrigin::straight_line)};

}  // namespace

PYBIND11_MODULE(odometry, m) {
  m.doc() = "The odometry interface of kestrix.";
  // Registers Pose with pybind11 first; without it, get_pose results could not be converted to
  // Python.
  py::module_::import("kestrix.foundation");

  // Every field defaults to 0.0, so DistanceFromOrigin() stands for no distance travelled.
  auto distance = py::classh<DistanceFromOrigin>(m, "DistanceFromOrigin", "Distances travelled since the odometry origin, metres.")
      .def(py::init([](double forward, double lateral, double straight_line) {
             return DistanceFromOrigin{forward, lateral, straight_line};
           }),
           py::arg("forward") = 0.0, py::arg("lateral") = 0.0, py::arg("straight_line") = 0.0)
      .def_readwrite("forward", &DistanceFromOrigin::forward)
      .def_readwrite("lateral", &DistanceFromOrigin::lateral)
      .def_readwrite("straight_line", &DistanceFromOrigin::straight_line);
  kDistanceFields.defineRepr(distance);
  kDistanceFields.defineValueSemantics(distance);

  // Each method binds the IOdometry virtual, so Python calls on a C++ implementation run its code,
  // and on a Python subclass run the subclass method.
  py::classh<IOdometry, PyOdometry>(m, "IOdometry", "An odometry source; subclass it to provide one from Python.")
      .def(py::init<>())
      .def("update", &IOdometry::update, py::arg("dt"), "Advance the odometry by dt seconds.")
      .def("get_pose", &IOdometry::get_pose, "The current pose.")
      .def("get_distance_from_origin", &IOdometry::get_distance_from_origin,
           "Distances travelled since the origin, metres.")
      .def("get_heading", &IOdometry::get_heading, "Heading relative to the origin, radians.")
      .def("get_heading_error", &IOdometry::get_heading_error, py::arg("target_heading_rad"),
           "Signed difference from the current heading to a target heading, radians.")
      .def("get_absolute_heading", &IOdometry::get_absolute_heading, "Heading of the IMU, radians.")
      .def("get_path_length", &IOdometry::get_path_length, "Length of the path travelled, metres.")
      .def("reset", &IOdometry::reset, "Restart the odometry at the current pose.");
}
