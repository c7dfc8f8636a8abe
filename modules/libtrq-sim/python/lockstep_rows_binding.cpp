/*
 * Lets a Python lockstep loop record each step's ground truth and localization estimate with one
 * native call. The constructor checks four caller-owned numpy arrays for exact dtype, shape, C
 * order and writability, keeps references to them and picks the platform. record(row) then reads
 * the platform's sim state, asks the optional estimate source for a pose, and writes both straight
 * into the arrays' memory. filled tracks the highest row written, so a loop that stopped early can
 * be trimmed.
 */
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "bindings.hpp"
#include "kestrix/bindings/type_hints.hpp"
#include "libtrq/foundation/pose.hpp"
#include "libtrq/sim/current_platform.hpp"
#include "libtrq/sim/mock_platform.hpp"

namespace py = pybind11;

namespace libtrq::sim::python {

namespace {

// A writeable, C-ordered numpy array of exactly `dtype` and `columns` per row (0: one value per
// row): anything else would make numpy copy, and the rows would land in the copy.
py::array checkedColumnArray(const py::array& array, const py::dtype& dtype, py::ssize_t columns, const char* name) {
  const std::string prefix = std::string("LockstepRows: ") + name;
  if (!array.dtype().equal(dtype)) {
    throw py::type_error(prefix + " must be a " + py::str(dtype).cast<std::string>() + " array, got dtype " +
                         py::str(array.dtype()).cast<std::string>());
  }
  // With columns 3 the array must be (rows, 3); with columns 0 it must have one dimension, e.g.
  // wall_contact of shape (500,).
  const bool shaped = columns > 0 ? array.ndim() == 2 && array.shape(1) == columns : array.ndim() == 1;
  if (!shaped) {
    throw py::value_error(prefix + " must have shape " +
                          (columns > 0 ? "(rows, " + std::to_string(columns) + ")" : std::string("(rows,)")) +
                          ", got " + shapeText(array));
  }
  // C order is what lets writeRow address row r at offset r * 3, and mutable_data in record()
  // needs a writeable array.
  if (!(array.flags() & py::array::c_style) || !array.writeable()) {
    throw py::value_error(prefix + " must be a writeable C-ordered array");
  }
  return array;
}

// A number of an estimate's field, as float() converts it.
double estimateField(const py::handle& estimate, const char* name) {
  const py::object value = estimate.attr(name);
  // PyFloat_AsDouble accepts anything float() does, including ints and objects with __float__.
  // Since -1.0 is also a legal value, only a set error marks failure.
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred() != nullptr) {
    // The pending Python error is cleared so that this TypeError replaces it instead of being
    // raised alongside a stale error.
    PyErr_Clear();
    throw py::type_error(std::string("LockstepRows: the estimate's ") + name + " must be a number, got " +
                         py::repr(value).cast<std::string>());
  }
  return number;
}

/// The rows of a lockstep run: each record(row) call writes the platform's true pose, odometry
/// pose and wall contact and the localization's estimate into row `row` of the caller's arrays,
/// so that a run's bookkeeping is one native call per step.
class LockstepRows {
 public:
  // Members initialise in declaration order, so each array is checked in turn. A platform of None
  // or a null pointer falls back to processPlatform(). The Pose type is looked up once here, so
  // estimateRow can compare types without an import on every step.
  LockstepRows(const py::array& true_pose, const py::array& odometry_pose, const py::array& estimate,
               const py::array& wall_contact, py::object estimate_source,
               std::optional<std::shared_ptr<MockPlatform>> platform)
      : true_pose_(checkedColumnArray(true_pose, py::dtype::of<double>(), 3, "true_pose")),
        odometry_pose_(checkedColumnArray(odometry_pose, py::dtype::of<double>(), 3, "odometry_pose")),
        estimate_(checkedColumnArray(estimate, py::dtype::of<double>(), 3, "estimate")),
        wall_contact_(checkedColumnArray(wall_contact, py::dtype::of<bool>(), 0, "wall_contact")),
        estimate_source_(std::move(estimate_source)),
        platform_(platform && *platform ? std::move(*platform) : processPlatform()),
        pose_type_(py::module_::import("kestrix.foundation").attr("Pose")) {
    // true_pose sets the row count and the other three arrays must match it, so record() needs
    // only one bound check for all of them.
    rows_ = true_pose_.shape(0);
    for (const py::array* other : {&odometry_pose_, &estimate_, &wall_contact_}) {
      if (other->shape(0) != rows_) {
        throw py::value_error("LockstepRows: every array needs the same number of rows; true_pose has " +
                              std::to_string(rows_) + ", another has " + std::to_string(other->shape(0)));
      }
    }
    // Checking here rather than at the first record() call makes a wrong source fail at setup.
    if (!estimate_source_.is_none() && !PyCallable_Check(estimate_source_.ptr())) {
      throw py::type_error("LockstepRows: estimate_source must be None or a callable returning a pose, got " +
                           py::repr(estimate_source_).cast<std::string>());
    }
  }

  py::ssize_t rows() const { return rows_; }
  py::ssize_t filled() const { return filled_; }

  void record(py::ssize_t row) {
    if (row < 0 || row >= rows_) {
      throw py::index_error("LockstepRows.record: row " + std::to_string(row) + " is outside the " +
                            std::to_string(rows_) + " rows");
    }
    // The sim state is taken whole before the estimate is requested, and nothing is written until
    // both exist, so an exception from estimate_source leaves the row as it was.
    const MockPlatform::SimState state = platform_->simState();
    const std::array<double, 3> estimate = estimateRow();
    writeRow(true_pose_, row, {state.pose.x, state.pose.y, state.pose.theta});
    writeRow(odometry_pose_, row, {state.odometry_pose.x, state.odometry_pose.y, state.odometry_pose.theta});
    writeRow(estimate_, row, estimate);
    // wall_contact was checked to be numpy bool, one byte per element, so it can be addressed as
    // bool*.
    static_cast<bool*>(wall_contact_.mutable_data())[row] = state.wall_contact;
    // filled_ only grows: writing row 9 and then row 2 leaves it at 10.
    filled_ = std::max(filled_, row + 1);
  }

 private:
  static void writeRow(py::array& array, py::ssize_t row, const std::array<double, 3>& values) {
    // row * 3 is in range because checkedColumnArray demanded C order and exactly 3 columns, and
    // record() has already bounds-checked row.
    double* out = static_cast<double*>(array.mutable_data()) + row * 3;
    out[0] = values[0];
    out[1] = values[1];
    out[2] = values[2];
  }

  // The estimate as x, y, heading; NaN without a source. A kestrix.foundation.Pose is read
  // field by field in C++, anything else through its attributes.
  std::array<double, 3> estimateRow() const {
    if (estimate_source_.is_none()) {
      constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
      return {kNaN, kNaN, kNaN};
    }
    const py::object estimate = estimate_source_();
    // This is an exact type match only: a Pose subclass or any other object goes through attribute
    // reads and float conversion.
    if (py::type::handle_of(estimate).is(pose_type_)) {
      const auto& pose = estimate.cast<const foundation::Pose&>();
      return {pose.x, pose.y, pose.heading};
    }
    return {estimateField(estimate, "x"), estimateField(estimate, "y"), estimateField(estimate, "heading")};
  }

  // Holding these arrays keeps the caller's buffers alive for as long as this object lives.
  py::array true_pose_;
  py::array odometry_pose_;
  py::array estimate_;
  py::array wall_contact_;
  py::object estimate_source_;
  std::shared_ptr<MockPlatform> platform_;
  py::object pose_type_;
  py::ssize_t rows_ = 0;
  py::ssize_t filled_ = 0;  // one past the highest row written
};

}  // namespace

// Where record() reads the estimate from: None, or a callable taking nothing (checked here, so
// that a wrong value gets this module's message rather than pybind11's).
using EstimateSource = py::typing::Optional<py::typing::Callable<kestrix::bindings::AnyObject()>>;

// estimate_source and platform default to None, which the constructor turns into NaN estimates and
// the process-wide platform.
void defineLockstepRows(py::module_& m) {
  py::class_<LockstepRows>(
      m, "LockstepRows",
      "The rows of a lockstep run, written natively: record(row) puts the platform's true pose, odometry pose "
      "and wall contact and the localization's estimate into row `row` of the arrays given here, in one call.")
      .def(py::init<const py::array&, const py::array&, const py::array&, const py::array&, EstimateSource,
                    std::optional<std::shared_ptr<MockPlatform>>>(),
           py::arg("true_pose"), py::arg("odometry_pose"), py::arg("estimate"), py::arg("wall_contact"),
           py::arg("estimate_source") = py::none(), py::arg("platform") = py::none(),
           "Writes into true_pose and odometry_pose (float64, (rows, 3): x cm, y cm, theta rad, table frame), "
           "estimate (float64, (rows, 3): what estimate_source() returns, x m, y m, heading rad; NaN when "
           "estimate_source is None) and wall_contact (bool, (rows,)). The arrays must be writeable and C-ordered "
           "with equal row counts (TypeError or ValueError naming the array otherwise); they stay alive while "
           "this object does. `platform` is a kestrix.sim.Platform, or the process-wide platform when None.")
      .def_property_readonly("rows", &LockstepRows::rows, "Rows of the arrays.")
      .def_property_readonly("filled", &LockstepRows::filled,
                             "One past the highest row record() has written (0 before the first): a run that "
                             "stopped early holds its rows below this.")
      .def("record", &LockstepRows::record, py::arg("row"),
           "Writes one row: the platform's state (read under one lock), then estimate_source() (called without the "
           "platform's lock). IndexError for a row outside the arrays; whatever estimate_source raises passes "
           "through, the row unwritten.");
}

}  // namespace libtrq::sim::python
