/*
 * Declares the Python module's binding functions; the module defines CalibrationType before the
 * store functions, whose signatures name it.
 */
#pragma once

#include <pybind11/pybind11.h>

namespace libtrq::tunekeep::python {

void defineStoreFunctions(pybind11::module_& m);
void defineCalibrationType(pybind11::module_& m);

}  // namespace libtrq::tunekeep::python
