/*
 * Vectorised table geometry for numpy callers. Each function converts its input to a C-contiguous
 * float64 array whose last axis holds one row, loops over the rows calling the simulator's
 * footprintCorners, mountPosition, wallOutlines or RayCaster, and writes a new float64 array
 * keeping the input's leading shape. Poses are narrowed to float before those calls, as the
 * simulator steps, except footprint corners asked for in double precision. ray_lengths checks its
 * range and shapes first, then casts with the interpreter lock released.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "kestrix/bindings/type_hints.hpp"
#include "libtrq/sim/table_geometry.hpp"

namespace py = pybind11;

namespace libtrq::sim::python {

namespace {

using Rows = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Rows of `width` numbers in the last axis of `array` (any leading shape).
Rows rowsOf(const char* function, const char* name, const py::handle& array, py::ssize_t width) {
  // forcecast converts lists and other numeric dtypes to float64; anything that cannot be
  // converted is a TypeError, while a 0-dim array or a wrong last axis is a ValueError, e.g. shape
  // (5, 2) where width 3 is required.
  Rows rows = Rows::ensure(array);
  if (!rows) {
    throw py::type_error(std::string(function) + ": " + name + " must be an array of numbers");
  }
  if (rows.ndim() == 0 || rows.shape(rows.ndim() - 1) != width) {
    throw py::value_error(std::string(function) + ": " + name + " must have shape (..., " + std::to_string(width) +
                          "), got " + shapeText(shapeOf(rows)));
  }
  return rows;
}

// The leading shape of `rows` followed by `trailing`.
std::vector<py::ssize_t> resultShape(const Rows& rows, std::initializer_list<py::ssize_t> trailing) {
  // Drops the last axis and appends the trailing one, e.g. rows (2, 5, 3) with {4, 2} gives (2, 5,
  // 4, 2).
  std::vector<py::ssize_t> shape(rows.shape(), rows.shape() + rows.ndim() - 1);
  shape.insert(shape.end(), trailing);
  return shape;
}

// Narrows to float, the precision the simulator steps in, so the results match its rounding.
Pose2D poseAt(const double* row) {
  return Pose2D(static_cast<float>(row[0]), static_cast<float>(row[1]), static_cast<float>(row[2]));
}

py::array_t<double> footprintCornerArray(const kestrix::bindings::ArrayLike& poses, const RobotConfig& robot, bool in_double) {
  const Rows rows = rowsOf("footprint_corners", "poses", poses, 3);
  py::array_t<double> corners(resultShape(rows, {4, 2}));
  const double* in = rows.data();
  double* out = corners.mutable_data();
  // rows.size() / 3 counts poses across all leading axes; C order puts pose k at in + 3k and its
  // four corners at the matching place in the output.
  for (py::ssize_t k = 0; k < rows.size() / 3; ++k) {
    const double* pose = in + 3 * k;
    if (in_double) {
      for (const auto& [x, y] : footprintCornersInDouble(pose[0], pose[1], pose[2], robot)) {
        *out++ = x;
        *out++ = y;
      }
      continue;
    }
    for (const Vec2& corner : footprintCorners(poseAt(pose), robot)) {
      *out++ = corner.x;
      *out++ = corner.y;
    }
  }
  return corners;
}

py::array_t<double> mountPositionArray(const kestrix::bindings::ArrayLike& poses, const RobotConfig& robot, float forward_cm,
                                       float strafe_cm) {
  const Rows rows = rowsOf("mount_positions", "poses", poses, 3);
  py::array_t<double> points(resultShape(rows, {2}));
  const double* in = rows.data();
  double* out = points.mutable_data();
  for (py::ssize_t k = 0; k < rows.size() / 3; ++k) {
    const Vec2 point = mountPosition(poseAt(in + 3 * k), robot, forward_cm, strafe_cm);
    out[2 * k] = point.x;
    out[2 * k + 1] = point.y;
  }
  return points;
}

// One row (x1, y1, x2, y2) per outline segment, so W is the length of wallOutlines' result.
py::array_t<double> wallOutlineArray(const map::WorldMap& map) {
  const std::vector<map::MapSegment> outlines = wallOutlines(map);
  py::array_t<double> rows({static_cast<py::ssize_t>(outlines.size()), static_cast<py::ssize_t>(4)});
  double* out = rows.mutable_data();
  for (const map::MapSegment& wall : outlines) {
    *out++ = wall.x1;
    *out++ = wall.y1;
    *out++ = wall.x2;
    *out++ = wall.y2;
  }
  return rows;
}

py::array_t<double> rayLengthArray(const map::WorldMap& map, const kestrix::bindings::ArrayLike& origins,
                                   const kestrix::bindings::ArrayLike& headings,
                                   float max_range_cm) {
  // Written as !(>= 0) so NaN, which fails every comparison, is refused along with negatives;
  // isinf refuses +infinity.
  if (!(max_range_cm >= 0.0F) || std::isinf(max_range_cm)) {
    throw py::value_error("ray_lengths: max_range_cm must be a finite length >= 0, got " +
                          py::repr(py::float_(max_range_cm)).cast<std::string>());
  }
  const Rows points = rowsOf("ray_lengths", "origins", origins, 2);
  const Rows angles = Rows::ensure(headings);
  const std::vector<py::ssize_t> shape = resultShape(points, {});
  // Headings must have the origins' leading shape exactly, e.g. origins (4, 2) needs headings
  // (4,); a scalar heading fits only origins of shape (2,).
  if (!angles || shapeOf(angles) != shape) {
    throw py::value_error("ray_lengths: headings must have the shape " + shapeText(shape) + " of origins " +
                          shapeText(shapeOf(points)) + " without its last axis, got " +
                          (angles ? shapeText(shapeOf(angles)) : std::string("no array of numbers")));
  }
  // One caster is built over the map for the whole call.
  const RayCaster caster(map);
  py::array_t<double> lengths(shape);
  const double* origin = points.data();
  const double* heading = angles.data();
  double* out = lengths.mutable_data();
  const py::ssize_t count = angles.size();
  {
    // The loop reads and writes only raw buffers of arrays held by this frame, so it can run
    // without the interpreter lock.
    const py::gil_scoped_release release;
    for (py::ssize_t k = 0; k < count; ++k) {
      const Vec2 from(static_cast<float>(origin[2 * k]), static_cast<float>(origin[2 * k + 1]));
      out[k] = caster.length(from, static_cast<float>(heading[k]), max_range_cm);
    }
  }
  return lengths;
}

}  // namespace

void defineTableGeometry(py::module_& m) {
  m.def("footprint_corners", &footprintCornerArray, py::arg("poses"), py::arg("robot"), py::kw_only(),
        py::arg("in_double") = false,
        "Corners of the robot's footprint at each pose, as the simulator places it.\n\n"
        "poses: array (..., 3) of x_cm, y_cm, theta_rad. Returns float64 (..., 4, 2) in cm: front-left, "
        "back-left, back-right, front-right (counter-clockwise). Only the robot's size and rotation-centre "
        "offsets are used. By default the corners are rounded as the simulator steps (single precision); "
        "in_double=True evaluates the same formula in double precision (the poses unrounded), for "
        "distances between footprints finer than that rounding.");
  m.def("mount_positions", &mountPositionArray, py::arg("poses"), py::arg("robot"), py::arg("forward_cm"),
        py::arg("strafe_cm"),
        "Map points (..., 2) in cm of a sensor mounted forward_cm / strafe_cm on the robot, at each pose "
        "(..., 3) of x_cm, y_cm, theta_rad: where the simulator reads a line or starts a distance ray.");
  m.def("wall_outlines", &wallOutlineArray, py::arg("map"),
        "The thin walls the simulator collides with and casts rays against, float64 (W, 4) of x1, y1, x2, y2 "
        "in cm: thin walls as they are, thick walls as their four outline edges, then the table border when "
        "the table has a size.");
  m.def("ray_lengths", &rayLengthArray, py::arg("map"), py::arg("origins"), py::arg("headings"),
        py::arg("max_range_cm"),
        "Distance (cm) from each origin (..., 2) along its heading (...) in rad to the nearest wall of the map, "
        "at most max_range_cm: the distance sensor's ray, float64 of the headings' shape.");
}

}  // namespace libtrq::sim::python
