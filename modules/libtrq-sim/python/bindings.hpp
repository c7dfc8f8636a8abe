#pragma once

#include <pybind11/pybind11.h>

namespace libtrq::sim::python {

void defineRecords(pybind11::module_& m);
void defineSimWorld(pybind11::module_& m);
void defineSimBatch(pybind11::module_& m);
void defineMock(pybind11::module_& m);

}  // namespace libtrq::sim::python
