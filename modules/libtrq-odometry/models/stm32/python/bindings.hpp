/*
 * Declares the two functions that register the STM32 odometry configuration and odometry classes
 * on a pybind11 module.
 */
#pragma once

#include <pybind11/pybind11.h>

namespace libtrq::odometry::stm32::python {

void defineStm32OdometryConfig(pybind11::module_& m);
void defineStm32Odometry(pybind11::module_& m);

}  // namespace libtrq::odometry::stm32::python
