/*
 * Builds the kestrix.hal Python module: the IMU and odometry-bridge interfaces with their value
 * records, the mock driver bundle, and, through defineHalTap, the recording and replay taps. Each
 * interface is bound with a trampoline class whose overrides forward the call to the method a
 * Python subclass defines, so native code can call an IMU or bridge written in Python. Each value
 * record takes its repr, equality, copying and pickling from one field list. kestrix.sim hands its
 * platform tables over as capsules, which are checked by name and interface version before the
 * mock driver is routed to them.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "kestrix/bindings/value_record.hpp"
#include "libtrq/hal/imu.hpp"
#include "libtrq/hal/mock_driver.hpp"
#include "libtrq/hal/odometry_bridge.hpp"
#include "override_call.hpp"

namespace py = pybind11;
using namespace libtrq::hal;
using libtrq::kinematics::KinematicsRow;
using odometry_bridge::OdometryBridge;
using odometry_bridge::OdometrySnapshot;
using kestrix::bindings::field;
using kestrix::bindings::RecordFields;

namespace {

using kestrix::bindings::callPureOverride;
using kestrix::bindings::OverrideName;

// The enum field is shown through its registered Python name and sign through float32Text, so the
// default record reads TurnAxisSetting(mode=TurnAxisMode.WORLD_Z, sign=1.0).
const RecordFields kTurnAxisFields{"TurnAxisSetting", field("mode", &imu::TurnAxisSetting::mode),
                                   field("sign", &imu::TurnAxisSetting::sign)};
// Fields in constructor order, which the pickled state relies on: fromState assigns tuple item i
// to field i.
const RecordFields kSnapshotFields{"OdometrySnapshot", field("x_m", &OdometrySnapshot::x_m),
                                   field("y_m", &OdometrySnapshot::y_m),
                                   field("heading_rad", &OdometrySnapshot::heading_rad),
                                   field("yaw_rate_rad_s", &OdometrySnapshot::yaw_rate_rad_s)};

// Trampoline for Python subclasses of IMU; the second base lets the Python part of an instance
// stay with it while native code holds the object.
class PyImu : public imu::IMU, public py::trampoline_self_life_support {
 public:
  // The timeout is passed on unchanged; the triple names the interface, the Python method and the
  // result type expected.
  bool waitForReady(std::int32_t timeout_ms) override {
    return callPureOverride<bool>(self(), {"IMU", "wait_for_ready", "bool"}, timeout_ms);
  }
  float getHeading() override { return callPureOverride<float>(self(), {"IMU", "get_heading", "float"}); }

 private:
  // Gives callPureOverride the object typed as the bound base class rather than as the trampoline.
  const imu::IMU* self() const { return this; }
};

// Trampoline for Python subclasses of OdometryBridge, built like PyImu.
class PyOdometryBridge : public OdometryBridge, public py::trampoline_self_life_support {
 public:
  OdometrySnapshot readOdometry() override {
    return callPureOverride<OdometrySnapshot>(self(), {"OdometryBridge", "read_odometry", "OdometrySnapshot"});
  }
  void finishReset() override { callPureOverride<void>(self(), {"OdometryBridge", "finish_reset", "None"}); }
  bool waitForResetConfirmation(std::int32_t timeout_ms) override {
    return callPureOverride<bool>(self(), {"OdometryBridge", "wait_for_reset_confirmation", "bool"}, timeout_ms);
  }
  // The three rows are passed to the Python method as they are, in the order vx, vy, wz.
  void sendKinematicsMatrix(const KinematicsRow& vx, const KinematicsRow& vy, const KinematicsRow& wz) override {
    callPureOverride<void>(self(), {"OdometryBridge", "send_kinematics_matrix", "None"}, vx, vy, wz);
  }
  void requestOdometryReset() override {
    callPureOverride<void>(self(), {"OdometryBridge", "request_odometry_reset", "None"});
  }

 private:
  const OdometryBridge* self() const { return this; }
};

// The enum comes first, because the TurnAxisSetting constructor defaults to one of its values and
// its repr spells the mode through it.
void defineImu(py::module_& m) {
  py::enum_<imu::TurnAxisMode>(m, "TurnAxisMode", "Axis whose rotation the IMU reports as turning.")
      .value("WORLD_Z", imu::TurnAxisMode::WORLD_Z)
      .value("BODY_X", imu::TurnAxisMode::BODY_X)
      .value("BODY_Y", imu::TurnAxisMode::BODY_Y)
      .value("BODY_Z", imu::TurnAxisMode::BODY_Z);

  auto setting = py::classh<imu::TurnAxisSetting>(m, "TurnAxisSetting", "The IMU's turn axis and its sign (+1 or -1).")
      .def(py::init([](imu::TurnAxisMode mode, float sign) { return imu::TurnAxisSetting{mode, sign}; }),
           py::arg("mode") = imu::TurnAxisMode::WORLD_Z, py::arg("sign") = 1.0F)
      .def_readwrite("mode", &imu::TurnAxisSetting::mode)
      .def_readwrite("sign", &imu::TurnAxisSetting::sign);
  kTurnAxisFields.defineRepr(setting);
  kTurnAxisFields.defineValueSemantics(setting);

  // Bound with the trampoline, so py::init<> builds a PyImu and a Python subclass's methods answer
  // native calls.
  py::classh<imu::IMU, PyImu>(m, "IMU", "An inertial measurement unit; subclass it to provide one from Python.")
      .def(py::init<>())
      .def("wait_for_ready", &imu::IMU::waitForReady, py::arg("timeout_ms"),
           "Block at most about timeout_ms; True once the IMU is ready.")
      .def("get_heading", &imu::IMU::getHeading, "The IMU's own heading, radians.")
      .def_readwrite("turn_axis_setting", &imu::IMU::turn_axis_setting,
                     "Turn axis and sign, written by the odometry that owns the IMU.");
}

// Registers the snapshot record before the bridge, whose read_odometry returns one.
void defineOdometryBridge(py::module_& m) {
  auto snapshot = py::classh<OdometrySnapshot>(m, "OdometrySnapshot", "The coprocessor's odometry state, metres and radians.")
      .def(py::init([](float x_m, float y_m, float heading_rad, float yaw_rate_rad_s) {
             return OdometrySnapshot{x_m, y_m, heading_rad, yaw_rate_rad_s};
           }),
           py::arg("x_m") = 0.0F, py::arg("y_m") = 0.0F, py::arg("heading_rad") = 0.0F,
           py::arg("yaw_rate_rad_s") = 0.0F)
      .def_readwrite("x_m", &OdometrySnapshot::x_m)
      .def_readwrite("y_m", &OdometrySnapshot::y_m)
      .def_readwrite("heading_rad", &OdometrySnapshot::heading_rad)
      .def_readwrite("yaw_rate_rad_s", &OdometrySnapshot::yaw_rate_rad_s);
  kSnapshotFields.defineRepr(snapshot);
  kSnapshotFields.defineValueSemantics(snapshot);

  // Like IMU: bound with its trampoline so a Python subclass can stand in for the coprocessor
  // link.
  py::classh<OdometryBridge, PyOdometryBridge>(
      m, "OdometryBridge", "Link to the odometry coprocessor; subclass it to provide one from Python.")
      .def(py::init<>())
      .def("read_odometry", &OdometryBridge::readOdometry, "The latest coprocessor state.")
      .def("finish_reset", &OdometryBridge::finishReset, "Last step of an odometry reset.")
      .def("wait_for_reset_confirmation", &OdometryBridge::waitForResetConfirmation, py::arg("timeout_ms"),
           "True once the coprocessor confirms the requested reset.")
      .def("send_kinematics_matrix", &OdometryBridge::sendKinematicsMatrix, py::arg("vx"), py::arg("vy"),
           py::arg("wz"), "Send the three rows of the kinematics matrix.")
      .def("request_odometry_reset", &OdometryBridge::requestOdometryReset,
           "Ask the coprocessor to restart its odometry at the current pose.");
}

// What a capsule handed over by kestrix.sim must be: its name and the interface version of its table.
struct CapsuleContract {
  // Python name of the binding, used to start each error message.
  const char* function;
  // Readable interface name used in the messages.
  const char* interface;
  const char* capsule_name;
  std::uint32_t version;
};

// The entry table in a capsule from kestrix.sim, checked against what this build expects.
template <typename Table>
const Table* tableOfCapsule(const py::capsule& capsule, const CapsuleContract& contract) {
  // A capsule without a name counts as an empty name and is refused; checking the name before
  // get_pointer keeps a capsule of another kind from being read as a Table.
  if (std::string(capsule.name() ? capsule.name() : "") != contract.capsule_name) {
    throw py::type_error(std::string(contract.function) + ": expected a " + contract.interface + " capsule");
  }
  const auto* table = capsule.get_pointer<const Table>();
  // For example, a build expecting version 3 given a table of version 2 raises RuntimeError:
  // "...interface version mismatch: kestrix.hal expects 3, kestrix.sim offers 2".
  if (table->version != contract.version) {
    throw std::runtime_error(std::string(contract.function) + ": " + contract.interface +
                             " interface version mismatch: kestrix.hal expects " + std::to_string(contract.version) +
                             ", kestrix.sim offers " + std::to_string(table->version));
  }
  return table;
}

void defineMockDriver(py::module_& m) {
  // Declared with IMU as its base, which must be registered before this line, so a MockIMU passes
  // wherever an IMU is taken.
  py::classh<mock::MockImu, imu::IMU>(m, "MockIMU", "IMU of the mock driver bundle: always ready. Its heading comes from the platform current when it "
                                   "was constructed (see kestrix.sim.Platform.active).")
      .def(py::init<>());

  py::classh<mock::MockOdometryBridge, OdometryBridge>(
      m, "MockOdometryBridge", "Odometry bridge of the mock driver bundle, served by the platform current when it was constructed, so a "
      "native thread reading it later keeps that platform (see kestrix.sim.Platform.active).")
      .def(py::init<>())
      .def_property_readonly("kinematics_matrix", &mock::MockOdometryBridge::kinematicsMatrix,
                             "The kinematics matrix last sent.");

  py::classh<mock::Motor>(m, "Motor", "A motor output of the mock driver bundle (ports 0 to 3); each write reaches the calling thread's current "
      "platform.")
      .def(py::init<std::uint8_t>(), py::arg("port"))
      .def_property_readonly("port", &mock::Motor::port)
      .def("__repr__", [](const mock::Motor& motor) { return "Motor(port=" + std::to_string(motor.port()) + ")"; })
      .def("set_speed", &mock::Motor::setSpeed, py::arg("percent"),
           "Drive at a signed percentage of full speed, clamped to [-100, 100].");

  m.def("read_analog", &mock::getAnalog, py::arg("port"), "Raw 10-bit reading of an analog port (0 to 5) of the calling thread's current platform.");
  m.def("gyro_z", &mock::gyroZ, "Body yaw rate of the calling thread's current platform, rad/s.");
  // Only kestrix.sim is meant to call the two attach functions; each refuses a wrong or outdated
  // capsule before the driver sees it.
  m.def(
      "_attach_mock_platform",
      [](const py::capsule& port) {
        mock::attachPlatform(tableOfCapsule<mock::MockPlatformPort>(port, {"_attach_mock_platform", "mock platform",
                                                                           mock::kMockPlatformCapsuleName,
                                                                           mock::kMockPlatformPortVersion}));
      },
      py::arg("port"), "Route the mock driver to the process-wide mock platform (called by kestrix.sim).");
  m.def(
      "_attach_platform_selection",
      [](const py::capsule& selection) {
        mock::attachPlatformSelection(tableOfCapsule<mock::PlatformSelectionPort>(
            selection, {"_attach_platform_selection", "platform selection", mock::kPlatformSelectionCapsuleName,
                        mock::kPlatformSelectionPortVersion}));
      },
      py::arg("selection"),
      "Let MockIMU and MockOdometryBridge keep the platform current at their construction (called by kestrix.sim).");
}

}  // namespace

/// The recording and replay taps (hal_tap_binding.cpp).
void defineHalTap(py::module_& m);

PYBIND11_MODULE(hal, m) {
  m.doc() = "Hardware abstraction layer of kestrix, built with the mock driver bundle.";
  // Imported first, so that the types kestrix.kinematics registers, which the bridge takes as
  // arguments, are known to these bindings.
  py::module_::import("kestrix.kinematics");
  // Lets Python code see which driver bundle this build carries.
  m.attr("DRIVER_BUNDLE") = "mock";
  // Order matters: IMU and OdometryBridge must exist before defineMockDriver registers the mock
  // classes derived from them.
  defineImu(m);
  defineOdometryBridge(m);
  defineMockDriver(m);
  defineHalTap(m);
}
