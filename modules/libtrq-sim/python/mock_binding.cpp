#include <pybind11/stl.h>

#include <tuple>

#include "bindings.hpp"
#include "libtrq/sim/mock_platform.hpp"

namespace py = pybind11;

namespace libtrq::sim::python {

namespace {

MockPlatform& platform() { return MockPlatform::instance(); }

std::int32_t motorPercent(std::uint8_t port) { return hal::mock::percentOfMotorWrite(platform().motorState(port)); }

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
      "motor_commands", [] { return std::make_tuple(motorPercent(0), motorPercent(1), motorPercent(2), motorPercent(3)); },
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
}

}  // namespace

void defineMock(py::module_& m) {
  py::module_ mock = m.def_submodule(
      "mock",
      "Helpers for driving the process-wide MockPlatform singleton. Only present when the library is built with "
      "DRIVER_BUNDLE=mock.");
  defineWorldAccess(mock);
  defineHalPath(mock);
}

}  // namespace libtrq::sim::python
