/*
 * Formats numpy shapes as Python prints tuples for error messages, and copies an array's shape
 * into a vector.
 */
#include <string>
#include <vector>

#include "bindings.hpp"

namespace py = pybind11;

namespace libtrq::sim::python {

std::string shapeText(const std::vector<py::ssize_t>& shape) {
  std::string text = "(";
  for (std::size_t axis = 0; axis < shape.size(); ++axis) {
    text += (axis > 0 ? ", " : "") + std::to_string(shape[axis]);
  }
  // One axis keeps Python's trailing comma, "(3,)"; no axes give "()".
  return text + (shape.size() == 1 ? ",)" : ")");
}

std::string shapeText(const py::array& array) { return shapeText(shapeOf(array)); }

std::vector<py::ssize_t> shapeOf(const py::array& array) {
  return std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim());
}

}  // namespace libtrq::sim::python
