/*
 * Registers Stm32OdometryConfig with Python. It gets a keyword constructor, read-write attributes
 * for both fields, and a repr and value semantics built from one field list.
 */
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "kestrix/bindings/value_record.hpp"
#include "libtrq/odometry/stm32/turn_axis.hpp"

namespace py = pybind11;

namespace libtrq::odometry::stm32::python {

namespace {

// The field list is used by both defineRepr and defineValueSemantics. A new field must be added
// here as well as to the constructor and the attributes.
const kestrix::bindings::RecordFields kConfigFields{
    "Stm32OdometryConfig", kestrix::bindings::field("imu_ready_timeout_ms", &Stm32OdometryConfig::imu_ready_timeout_ms),
    kestrix::bindings::field("turn_axis", &Stm32OdometryConfig::turn_axis)};

}  // namespace

void defineStm32OdometryConfig(py::module_& m) {
  auto config = py::class_<Stm32OdometryConfig>(m, "Stm32OdometryConfig", "Configuration for Stm32Odometry.")
      .def(py::init([](std::int32_t imu_ready_timeout_ms, std::string turn_axis) {
             return Stm32OdometryConfig{imu_ready_timeout_ms, std::move(turn_axis)};
           }),
           py::arg("imu_ready_timeout_ms") = 1000, py::arg("turn_axis") = "world_z")
      .def_readwrite("imu_ready_timeout_ms", &Stm32OdometryConfig::imu_ready_timeout_ms)
      .def_readwrite("turn_axis", &Stm32OdometryConfig::turn_axis);
  kConfigFields.defineRepr(config);
  kConfigFields.defineValueSemantics(config);
}

}  // namespace libtrq::odometry::stm32::python
