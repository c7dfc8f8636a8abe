#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrix/bindings/type_hints.hpp"
#include "libtrq/sim/imperfections.hpp"
#include "libtrq/sim/records.hpp"

namespace libtrq::sim::python {

/// A robot of an arena, given by its index or its name.
using RobotKey = kestrix::bindings::Hinted<"typing.SupportsIndex | str">;

/// One Imperfections record for every row of a batch, or a mapping of field name to an array of
/// values per row (or one number for all).
using ImperfectionColumns =
    kestrix::bindings::Hinted<"Imperfections | collections.abc.Mapping[str, numpy.typing.ArrayLike]">;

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

/// An array shape as Python writes it in messages: "(3,)", "(2, 3)".
std::string shapeText(const std::vector<pybind11::ssize_t>& shape);
std::string shapeText(const pybind11::array& array);
std::vector<pybind11::ssize_t> shapeOf(const pybind11::array& array);

/// How a batch lays out its imperfection records, for imperfectionRecords' arrays and messages.
struct RecordRows {
  std::string owner;                             ///< prefix of every message, "SimBatch.set_imperfections"
  std::string per_row;                           ///< "per-world", "per-robot"
  std::vector<pybind11::ssize_t> shape;          ///< of the per-row arrays; rows are its C-order cells
  std::function<std::string(std::size_t)> name;  ///< of a row in messages: "world 3"
};

/// One record per row: the same Imperfections for all, or `base` with the named fields taken from
/// arrays of rows.shape (or one number for all). TypeError for another type or an unknown field;
/// ValueError for a wrong shape or an invalid record (naming the row, the field and the value).
std::vector<Imperfections> imperfectionRecords(const pybind11::handle& imperfections, const RecordRows& rows,
                                               const Imperfections& base);

/// Poses as a float64 array of shape (N, 3), columns x_cm, y_cm, theta_rad.
pybind11::array_t<double> poseRows(const std::vector<Pose2D>& poses);

}  // namespace libtrq::sim::python
