/*
 * Exposes the drivetrain kinematics types to Python as the module kinematics. KinematicsMatrix is
 * a value record of three rows, and IKinematics is a base class that Python code can subclass. The
 * differential and mecanum models are IKinematics subclasses built from their dimensions. When C++
 * calls a Python subclass, PyKinematics forwards the call to the Python get_kinematics_matrix
 * method and converts its result back to a KinematicsMatrix.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "kestrix/bindings/value_record.hpp"
#include "libtrq/kinematics/kinematics.hpp"
#include "override_call.hpp"

namespace py = pybind11;
using namespace libtrq::kinematics;

namespace {

// Trampoline for IKinematics objects created in Python: a C++ call of getKinematicsMatrix on such
// an object lands here instead of on a C++ implementation.
class PyKinematics : public IKinematics, public py::trampoline_self_life_support {
 public:
  KinematicsMatrix getKinematicsMatrix() override {
    // The cast fixes the base type that callPureOverride looks the override up against. The name
    // triple is used in the error raised when the Python method is missing or returns something
    // that is not a KinematicsMatrix.
    return kestrix::bindings::callPureOverride<KinematicsMatrix>(
        static_cast<const IKinematics*>(this), {"IKinematics", "get_kinematics_matrix", "KinematicsMatrix"});
  }
};

// One list pairing each Python field name with its member, so repr and value semantics below are
// built from the same fields.
const kestrix::bindings::RecordFields kMatrixFields{"KinematicsMatrix",
                                                  kestrix::bindings::field("vx", &KinematicsMatrix::vx),
                                                  kestrix::bindings::field("vy", &KinematicsMatrix::vy),
                                                  kestrix::bindings::field("wz", &KinematicsMatrix::wz)};

}  // namespace

PYBIND11_MODULE(kinematics, m) {
  m.doc() = "Drivetrain kinematics of kestrix.";

  auto matrix = py::classh<KinematicsMatrix>(m, "KinematicsMatrix",
                               "Forward kinematics: body velocity = rows . wheel speeds.\n\n"
                               "Each row holds four wheel coefficients (differential: left, right, "
                               "unused, unused; mecanum: front-left, front-right, back-left, back-right).")
      .def(py::init<>())
      .def(py::init([](const KinematicsRow& vx, const KinematicsRow& vy, const KinematicsRow& wz) {
             return KinematicsMatrix{vx, vy, wz};
           }),
           py::arg("vx"), py::arg("vy"), py::arg("wz"))
      .def_readwrite("vx", &KinematicsMatrix::vx, "Forward velocity row, m/s per rad/s.")
      .def_readwrite("vy", &KinematicsMatrix::vy, "Strafe velocity row, m/s per rad/s.")
      .def_readwrite("wz", &KinematicsMatrix::wz, "Yaw-rate row, rad/s per rad/s.");
  // Repr and value semantics come from kMatrixFields, so a new KinematicsMatrix member must be
  // added there as well as in def_readwrite above.
  kMatrixFields.defineRepr(matrix);
  kMatrixFields.defineValueSemantics(matrix);

  // Naming PyKinematics as the trampoline lets a Python subclass be passed where C++ expects an
  // IKinematics. The py::init<> is what a subclass calls as its base constructor.
  py::classh<IKinematics, PyKinematics>(m, "IKinematics", "A drivetrain model; subclass it to provide one from Python.")
      .def(py::init<>())
      .def("get_kinematics_matrix", &IKinematics::getKinematicsMatrix, "The forward kinematics matrix.");

  // Bound with IKinematics as base, so both models are accepted wherever an IKinematics is, and
  // get_kinematics_matrix is inherited from the base binding.
  py::classh<DifferentialKinematics, IKinematics>(m, "DifferentialKinematics", "Two driven wheels on one axle.")
      .def(py::init<float, float>(), py::arg("wheel_radius_m"), py::arg("track_width_m"));

  py::classh<MecanumKinematics, IKinematics>(m, "MecanumKinematics", "Four mecanum wheels in X arrangement.")
      .def(py::init<float, float, float>(), py::arg("wheel_radius_m"), py::arg("track_width_m"),
           py::arg("wheelbase_m"));
}
