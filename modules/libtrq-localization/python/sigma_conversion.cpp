#include <pybind11/numpy.h>

#include <string>

#include "bindings.hpp"

namespace py = pybind11;

namespace libtrq::localization::python {

namespace {

bool isThreeVector(const py::array& array) {
  return (array.ndim() == 1 && array.shape(0) == 3) ||
         (array.ndim() == 2 && array.shape(0) == 3 && array.shape(1) == 1);
}

[[noreturn]] void refuseSigma(const py::handle& value) {
  throw py::type_error("sigma must be 3 real numbers (x, y, theta), got " +
                       py::str(py::repr(value)).cast<std::string>() + " of type " +
                       py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
}

}  // namespace

std::array<double, 3> sigmaFromPython(const py::handle& value) {
  // A byte string is a sequence of small integers, and a cast to double drops an imaginary
  // part: either would be read silently as some other sigma.
  if (py::isinstance<py::bytes>(value) || py::isinstance<py::bytearray>(value)) {
    refuseSigma(value);
  }
  if (const py::array array = py::array::ensure(value); array && isThreeVector(array)) {
    if (array.dtype().kind() == 'c') {
      refuseSigma(value);
    }
    if (const auto doubles = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array)) {
      const double* data = doubles.data();
      return {data[0], data[1], data[2]};
    }
  }
  const py::sequence sequence(py::reinterpret_borrow<py::object>(value));
  if (sequence.size() != 3) {
    throw py::value_error("sigma must have exactly 3 elements (x, y, theta)");
  }
  return {sequence[0].cast<double>(), sequence[1].cast<double>(), sequence[2].cast<double>()};
}

map::SensorOffset sensorFromPython(const py::handle& value) {
  if (py::hasattr(value, "forward_cm") && py::hasattr(value, "strafe_cm")) {
    const auto forward_cm = value.attr("forward_cm").cast<float>();
    const auto strafe_cm = value.attr("strafe_cm").cast<float>();
    return {forward_cm, strafe_cm};
  }
  // The (forward_cm, strafe_cm) tuple that the sensor getter returns reads back in.
  if (py::isinstance<py::tuple>(value) || py::isinstance<py::list>(value)) {
    if (const auto pair = py::reinterpret_borrow<py::sequence>(value); pair.size() == 2) {
      return {pair[0].cast<float>(), pair[1].cast<float>()};
    }
  }
  return value.cast<map::SensorOffset>();
}

}  // namespace libtrq::localization::python
