#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <memory>
#include <tuple>

#include "bindings.hpp"
#include "libtrq/sim/mock_platform.hpp"

namespace py = pybind11;

namespace libtrq::sim::python {

namespace {

MockPlatform& platform() { return MockPlatform::instance(); }

std::int32_t motorPercent(std::uint8_t port) { return hal::mock::percentOfMotorWrite(platform().motorState(port)); }

// A tape held by Python: it stops when the object goes, so the platform never feeds a tape that
// nobody can read any more.
struct IoTapeHandle {
  std::shared_ptr<const MockPlatform::IoTape> tape = platform().startIoTape();
  IoTapeHandle() = default;
  IoTapeHandle(const IoTapeHandle&) = delete;
  IoTapeHandle& operator=(const IoTapeHandle&) = delete;
  ~IoTapeHandle() { platform().stopIoTape(tape); }
};

// One field of every sample as an int32 array of (samples, ports).
template <std::size_t Ports, typename Value>
py::array_t<std::int32_t> tapeColumns(const MockPlatform::IoTape& samples,
                                      std::array<Value, Ports> MockPlatform::IoSample::*field) {
  py::array_t<std::int32_t> rows({static_cast<py::ssize_t>(samples.size()), static_cast<py::ssize_t>(Ports)});
  auto out = rows.mutable_unchecked<2>();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    for (std::size_t port = 0; port < Ports; ++port) {
      out(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(port)) = (samples[i].*field)[port];
    }
  }
  return rows;
}

void defineIoTape(py::module_& mock) {
  py::class_<IoTapeHandle>(mock, "IoTape",
                           "Records the platform's I/O natively: from its creation until stop(), every tick of the "
                           "attached world (tick() or auto-tick) appends the motor commands and the six analog "
                           "readings right after it. A recorder thus needs no Python call per step.")
      .def(py::init<>())
      .def(
          "stop", [](const IoTapeHandle& handle) { platform().stopIoTape(handle.tape); },
          "Takes no more samples; the ones taken stay.")
      .def("__len__", [](const IoTapeHandle& handle) { return platform().ioTapeSize(handle.tape); })
      .def_property_readonly(
          "motor_percent",
          [](const IoTapeHandle& handle) {
            return tapeColumns(platform().ioTapeSamples(handle.tape), &MockPlatform::IoSample::motor_percent);
          },
          "int32 array (samples, 4): the signed percent last written to each motor port, as motor_commands() gives "
          "it.")
      .def_property_readonly(
          "analog",
          [](const IoTapeHandle& handle) {
            return tapeColumns(platform().ioTapeSamples(handle.tape), &MockPlatform::IoSample::analog);
          },
          "int32 array (samples, 6): each analog port's value, as read_analogs() gives it.");
}

void defineWorldAccess(py::module_& mock) {
  mock.def(
      "configure",
      [](const RobotConfig& robot, const SimMotorMap& motors, const map::WorldMap& map, const Pose2D& start_pose) {
        platform().attachSim(robot, motors, map, start_pose);
      },
      py::arg("robot"), py::arg("motors"), py::arg("map"), py::arg("start_pose"),
      "Attach a fresh SimWorld to the MockPlatform singleton with the given config and scene. After this, HAL "
      "Motor::setSpeed writes drive the sim and OdometryBridge::readOdometry reports its pose.");
  mock.def(
      "detach", [] { platform().detachSim(); },
      "Detach the sim from MockPlatform. OdometryBridge goes back to reporting zero.");
  mock.def("has_sim", [] { return platform().hasSim(); });
  mock.def("pose", [] { return platform().simPose(); });
  mock.def("yaw_rate", [] { return platform().simYawRate(); });
  mock.def(
      "wall_contact", [] { return platform().simWallContact(); },
      "True when a wall stopped, pushed back or deflected the attached robot during its last tick; "
      "False without a world.");
  mock.def(
      "tick", [](float dt_seconds) { platform().tickSim(dt_seconds); }, py::arg("dt_seconds"),
      "Manually advance the sim by dt seconds. Use this from pytest for fully deterministic runs.");
  mock.def(
      "enable_auto_tick", [](bool enabled) { platform().setAutoTick(enabled); }, py::arg("enabled"),
      "When enabled, every call into the mock HAL that reads sim state (getAnalog, readOdometry, gyroZ) first "
      "advances the sim by the wall-clock delta since the last tick.");
  mock.def(
      "set_auto_tick_max_step", [](float max_dt_seconds) { platform().setAutoTickMaxStep(max_dt_seconds); },
      py::arg("max_dt_seconds"), "Cap on how far a single auto-tick advances the sim (default 50 ms).");
  mock.def(
      "attach_line_sensor",
      [](std::uint8_t analog_port, float forward_cm, float strafe_cm, const std::string& name) {
        platform().attachLineSensor(analog_port, forward_cm, strafe_cm, name);
      },
      py::arg("analog_port"), py::arg("forward_cm"), py::arg("strafe_cm"), py::arg("name") = "");
  mock.def(
      "attach_distance_sensor",
      [](std::uint8_t analog_port, float forward_cm, float strafe_cm, float mount_angle_rad, float max_range_cm,
         const std::string& name) {
        platform().attachDistanceSensor(analog_port, forward_cm, strafe_cm, mount_angle_rad, max_range_cm, name);
      },
      py::arg("analog_port"), py::arg("forward_cm"), py::arg("strafe_cm"), py::arg("mount_angle_rad") = 0.0F,
      py::arg("max_range_cm") = 100.0F, py::arg("name") = "");
}

void defineHalPath(py::module_& mock) {
  mock.def(
      "set_motor_command",
      [](std::uint8_t port, std::int32_t signed_percent) {
        const MockMotorState write = motorWriteForPercent(signed_percent);
        platform().setMotor(port, write.direction, write.duty);
      },
      py::arg("port"), py::arg("signed_percent"),
      "Write a motor command through the MockPlatform HAL path — the same one the real Motor::setSpeed uses. This "
      "drives the attached SimWorld.");
  mock.def(
      "motor_command", [](std::uint8_t port) { return motorPercent(port); }, py::arg("port"),
      "The signed percentage last written to a motor port through the HAL path (0 for a port above 3 or one "
      "never written).");
  mock.def(
      "motor_commands",
      [] { return std::make_tuple(motorPercent(0), motorPercent(1), motorPercent(2), motorPercent(3)); },
      "The signed percentages last written to motor ports 0 to 3 through the HAL path (0 for a port never "
      "written), as one tuple: one call per step for a recorder.");
  mock.def(
      "read_odometry",
      [] {
        const MockOdometry o = platform().readOdometry();
        return std::make_tuple(o.x_m, o.y_m, o.heading_rad, o.yaw_rate_rad_s);
      },
      "Return the current odometry snapshot as (x_m, y_m, heading_rad, yaw_rate_rad_s), relative to the last "
      "reset / configure. Auto-ticks if enabled.");
  mock.def(
      "reset_origin", [] { platform().resetOrigin(); },
      "Capture the current ground-truth pose as the new odometry origin. After this, read_odometry() reports "
      "motion relative to the captured pose. Mirrors STM32 coprocessor reset behavior.");
  mock.def(
      "read_analog", [](std::uint8_t port) { return platform().getAnalog(port); }, py::arg("port"),
      "Read an analog value through the mock HAL path. Auto-ticks if enabled and returns the sim sensor value when "
      "one is bound to `port`, otherwise the stock static analog value.");
  mock.def(
      "read_analogs",
      [] {
        const auto values = platform().getAnalogs();
        return std::make_tuple(values[0], values[1], values[2], values[3], values[4], values[5]);
      },
      "The values read_analog gives for ports 0 to 5, as one tuple read from one state of the world (auto-ticks "
      "at most once): one call per step for a recorder.");
}

}  // namespace

void defineMock(py::module_& m) {
  py::module_ mock = m.def_submodule(
      "mock",
      "Helpers for driving the process-wide MockPlatform singleton. Only present when the library is built with "
      "DRIVER_BUNDLE=mock.");
  defineWorldAccess(mock);
  defineHalPath(mock);
  defineIoTape(mock);
}

}  // namespace libtrq::sim::python
