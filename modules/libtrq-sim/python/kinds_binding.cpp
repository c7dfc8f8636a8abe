/*
 * Publishes the simulator's sensor kinds as the SensorKind enum, and the mock hardware's port
 * counts and stock analog value as module constants, so Python uses the same numbers as the C++
 * platform.
 */
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "libtrq/hal/mock_platform_port.hpp"
#include "libtrq/sim/sensor_slot.hpp"

namespace py = pybind11;

namespace libtrq::sim::python {

void defineKindsAndPorts(py::module_& m) {
  py::enum_<SensorSlotKind>(m, "SensorKind",
                            "Kinds of simulated sensor by their fixed numbers, as recordings store them.")
      .value("LINE_SENSOR", SensorSlotKind::LINE_SENSOR, "Reads 0 over a painted line and 1023 beside it.")
      .value("DISTANCE_SENSOR", SensorSlotKind::DISTANCE_SENSOR,
             "Reads the distance to the nearest wall along its ray as an infrared range sensor does.");
  // Plain ints set when the module is defined; they do not track the C++ constants afterwards.
  m.attr("MOTOR_PORTS") = py::int_(hal::mock::kMotorPorts);
  m.attr("ANALOG_PORTS") = py::int_(hal::mock::kAnalogPorts);
  m.attr("STOCK_ANALOG_VALUE") = py::int_(hal::mock::kStockAnalogValue);
}

}  // namespace libtrq::sim::python
