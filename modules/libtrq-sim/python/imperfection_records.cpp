/*
 * Turns the imperfections argument of a batch call into one validated Imperfections record per row
 * of rows.shape. A single record is copied to every row. A dict maps field names to numbers or
 * arrays: each is broadcast or checked against the shape, flattened, and laid over base's fields
 * row by row. Each row's record is built through the Python constructor, so it is validated, and a
 * ValueError names the row it came from.
 */
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"

namespace py = pybind11;

namespace libtrq::sim::python {

std::vector<Imperfections> imperfectionRecords(const py::handle& imperfections, const RecordRows& rows,
                                               const Imperfections& base) {
  // The row count is the product of the shape's extents: (2, 3) gives 6, and an empty shape gives
  // 1.
  std::size_t count = 1;
  for (const py::ssize_t extent : rows.shape) {
    count *= static_cast<std::size_t>(extent);
  }
  if (py::isinstance<Imperfections>(imperfections)) {
    return std::vector<Imperfections>(count, imperfections.cast<Imperfections>());
  }
  if (!py::isinstance<py::dict>(imperfections)) {
    throw py::type_error(rows.owner + ": imperfections must be an Imperfections or a dict of field name to " +
                         rows.per_row + " array, got " + py::type::of(imperfections).attr("__name__").cast<std::string>());
  }
  const py::module_ numpy = py::module_::import("numpy");
  std::vector<std::pair<py::object, py::list>> columns;
  for (const auto& [name, value] : imperfections.cast<py::dict>()) {
    py::array column = numpy.attr("asarray")(value);
    if (column.ndim() == 0) {
      // A bare number fills the whole shape, so 0.1 with shape (2, 3) becomes six copies of 0.1.
      column = numpy.attr("full")(py::tuple(py::cast(rows.shape)), column);
    }
    if (shapeOf(column) != rows.shape) {
      throw py::value_error(rows.owner + ": " + py::str(name).cast<std::string>() +
                            " must be a number or an array of shape " + shapeText(rows.shape) + ", got shape " +
                            shapeText(shapeOf(column)));
    }
    // ravel flattens in C order, which matches index i of the row loop below, and tolist yields
    // Python numbers for the keyword constructor.
    columns.emplace_back(py::reinterpret_borrow<py::object>(name), py::list(column.attr("ravel")().attr("tolist")()));
  }
  const py::object record_type = py::type::of<Imperfections>();
  const py::dict base_fields = py::cast(base).attr("as_dict")();
  std::vector<Imperfections> records;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    py::dict fields(base_fields);
    for (const auto& [name, column] : columns) {
      // The name check runs inside the per-row loop, so with zero rows no dict key is ever
      // checked.
      if (!fields.contains(name)) {
        throw py::type_error(rows.owner + ": Imperfections has no field named " + py::repr(name).cast<std::string>());
      }
      fields[name] = column[i];
    }
    try {
      records.push_back(record_type(**fields).cast<Imperfections>());
    } catch (py::error_already_set& error) {
      // Only a ValueError from validation is reworded with the row's name; any other error passes
      // through as raised.
      if (!error.matches(PyExc_ValueError)) {
        throw;
      }
      throw py::value_error(rows.owner + ": " + rows.name(i) + ": " + py::str(error.value()).cast<std::string>());
    }
  }
  return records;
}

}  // namespace libtrq::sim::python
