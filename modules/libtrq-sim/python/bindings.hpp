#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vector>

#include "libtrq/sim/records.hpp"

namespace libtrq::sim::python {

void defineRecords(pybind11::module_& m);
void defineImperfections(pybind11::module_& m);
/// SensorKind and the port counts and stock analog value of the mock device table.
void defineKindsAndPorts(pybind11::module_& m);
/// Vectorised footprint corners, mount positions, wall outlines and ray lengths.
void defineTableGeometry(pybind11::module_& m);
void defineSimWorld(pybind11::module_& m);
void defineSimBatch(pybind11::module_& m);
void defineArena(pybind11::module_& m);
void defineMock(pybind11::module_& m);
/// kestrix.sim.Platform and its helpers, and Arena.platform; after defineArena and defineMock.
void definePlatform(pybind11::module_& m);
/// kestrix.sim.LockstepRows, the native rows of a lockstep run.
void defineLockstepRows(pybind11::module_& m);

/// Poses as a float64 array of shape (N, 3), columns x_cm, y_cm, theta_rad.
pybind11::array_t<double> poseRows(const std::vector<Pose2D>& poses);

}  // namespace libtrq::sim::python
