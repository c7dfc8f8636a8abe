#include "bindings.hpp"

namespace py = pybind11;

PYBIND11_MODULE(wheelsync, m) {
  m.doc() = "Python bindings for STM32-sourced odometry";
  // Register IOdometry, IMU, OdometryBridge and IKinematics before the classes use them.
  py::module_::import("kestrix.odometry");
  py::module_::import("kestrix.hal");
  py::module_::import("kestrix.kinematics");
  libtrq::odometry::stm32::python::defineStm32OdometryConfig(m);
  libtrq::odometry::stm32::python::defineStm32Odometry(m);
}
