/*
 * Python classes for the simulator's value records: Pose2D, Vec2, SensorMount, RobotConfig,
 * SimMotorMap and the DrivetrainKind enum, registered by defineRecords. Each record's Python field
 * names and members are listed once in a RecordFields table. The kestrix::bindings helpers read
 * that table to add keyword construction, repr and value semantics next to the per-field
 * attributes defined with def_readwrite. defineArrayProtocol gives Pose2D and Vec2 an __array__
 * method from a row function. poseRows reuses poseRow to build an (N, 3) array from a list of
 * poses, so a single pose and a trace share one column order.
 */
#include <pybind11/stl.h>

#include <array>
#include <cstddef>
#include <string>

#include "bindings.hpp"
#include "kestrix/bindings/value_record.hpp"
#include "libtrq/sim/records.hpp"

namespace py = pybind11;
using kestrix::bindings::field;
using kestrix::bindings::RecordFields;

namespace libtrq::sim::python {

namespace {

// Each table pairs a Python field name with a member pointer, and the first string names the type
// for the helpers. A member added to a record must appear both here and in the def_readwrite list
// below, or the constructor, repr and equality will not see it.
const RecordFields kPoseFields{"Pose2D", field("x", &Pose2D::x), field("y", &Pose2D::y),
                               field("theta", &Pose2D::theta)};
const RecordFields kVecFields{"Vec2", field("x", &Vec2::x), field("y", &Vec2::y)};
const RecordFields kMountFields{"SensorMount",
                                field("name", &SensorMount::name),
                                field("forward_cm", &SensorMount::forward_cm),
                                field("strafe_cm", &SensorMount::strafe_cm),
                                field("analog_port", &SensorMount::analog_port),
                                field("clearance_cm", &SensorMount::clearance_cm)};
const RecordFields kRobotFields{"RobotConfig",
                                field("width_cm", &RobotConfig::width_cm),
                                field("length_cm", &RobotConfig::length_cm),
                                field("rotation_center_forward_cm", &RobotConfig::rotation_center_forward_cm),
                                field("rotation_center_strafe_cm", &RobotConfig::rotation_center_strafe_cm),
                                field("drive_type", &RobotConfig::drive_type),
                                field("wheel_radius_m", &RobotConfig::wheel_radius_m),
                                field("track_width_m", &RobotConfig::track_width_m),
                                field("wheelbase_m", &RobotConfig::wheelbase_m),
                                field("line_sensors", &RobotConfig::line_sensors),
                                field("distance_sensors", &RobotConfig::distance_sensors)};
const RecordFields kMotorMapFields{"SimMotorMap",
                                   field("kind", &SimMotorMap::kind),
                                   field("left_port", &SimMotorMap::left_port),
                                   field("right_port", &SimMotorMap::right_port),
                                   field("left_inverted", &SimMotorMap::left_inverted),
                                   field("right_inverted", &SimMotorMap::right_inverted),
                                   field("fl_port", &SimMotorMap::fl_port),
                                   field("fr_port", &SimMotorMap::fr_port),
                                   field("bl_port", &SimMotorMap::bl_port),
                                   field("br_port", &SimMotorMap::br_port),
                                   field("fl_inverted", &SimMotorMap::fl_inverted),
                                   field("fr_inverted", &SimMotorMap::fr_inverted),
                                   field("bl_inverted", &SimMotorMap::bl_inverted),
                                   field("br_inverted", &SimMotorMap::br_inverted),
                                   field("max_wheel_velocity_rad_s", &SimMotorMap::max_wheel_velocity_rad_s),
                                   field("motor_time_constant_sec", &SimMotorMap::motor_time_constant_sec),
                                   field("ticks_to_rad", &SimMotorMap::ticks_to_rad),
                                   field("viscous_drag_coeff", &SimMotorMap::viscous_drag_coeff),
                                   field("coulomb_friction_rad_s2", &SimMotorMap::coulomb_friction_rad_s2),
                                   field("bemf_noise_stddev", &SimMotorMap::bemf_noise_stddev)};

// numpy's array protocol for a record that is a short row of numbers: np.asarray(pose) is
// [x, y, theta], and np.asarray(world.trace) the (N, 3) array of a trace.
template <class Record, std::size_t N, class Class>
void defineArrayProtocol(Class& cls, std::array<double, N> (*row)(const Record&)) {
  // numpy passes dtype and copy as keywords, so both are accepted and default to None.
  cls.def(
      "__array__",
      [row](const Record& record, const py::object& dtype, const py::object& copy) -> py::object {
        // The result is always a fresh array, so only copy=False is refused. For example,
        // np.asarray(pose, copy=False) raises ValueError, while copy=None or copy=True goes on.
        if (!copy.is_none() && !copy.cast<bool>()) {
          throw py::value_error("a " + py::type::of<Record>().attr("__name__").template cast<std::string>() +
                                " has no array storage to share: np.asarray(..., copy=False) cannot be honoured");
        }
        const std::array<double, N> values = row(record);
        // Constructed from a count and a pointer with no base object, the array copies the N
        // values into its own buffer, so it outlives the local values.
        py::array_t<double> array(static_cast<py::ssize_t>(N), values.data());
        // A dtype of None returns the float64 array as is; any other dtype goes through astype,
        // which returns a converted array.
        return dtype.is_none() ? py::object(array) : array.attr("astype")(dtype);
      },
      py::arg("dtype") = py::none(), py::arg("copy") = py::none(),
      "The record as a float64 numpy array (for numpy.asarray).");
}

// The column order x, y, theta is shared by __array__ and poseRows. Changing it here changes both
// np.asarray(pose) and every trace array.
std::array<double, 3> poseRow(const Pose2D& p) { return {p.x, p.y, p.theta}; }
std::array<double, 2> vecRow(const Vec2& v) { return {v.x, v.y}; }

void definePose(py::module_& m) {
  auto pose = py::classh<Pose2D>(m, "Pose2D")
      .def(py::init<>())
      .def(py::init<float, float, float>(), py::arg("x"), py::arg("y"), py::arg("theta") = 0.0F,
           "Construct a pose. x,y in centimeters, theta in radians.")
      .def_static("from_degrees", &Pose2D::fromDegrees, py::arg("x"), py::arg("y"), py::arg("theta_deg"),
                  "Convenience constructor taking theta in degrees.")
      .def_readwrite("x", &Pose2D::x)
      .def_readwrite("y", &Pose2D::y)
      .def_readwrite("theta", &Pose2D::theta)
      .def_property_readonly("theta_deg", &Pose2D::thetaDeg)
      .def("__repr__", &Pose2D::toString);
  // Pose2D takes only value semantics from its table, because its __repr__ comes from
  // Pose2D::toString above; Vec2 below also takes its repr from the table.
  kPoseFields.defineValueSemantics(pose);
  defineArrayProtocol(pose, &poseRow);

  auto vec = py::classh<Vec2>(m, "Vec2")
                 .def(py::init<>())
                 .def(py::init<float, float>(), py::arg("x"), py::arg("y"))
                 .def_readwrite("x", &Vec2::x)
                 .def_readwrite("y", &Vec2::y);
  kVecFields.defineRepr(vec);
  kVecFields.defineValueSemantics(vec);
  defineArrayProtocol(vec, &vecRow);
}

// A configuration record: keyword construction (which is also its no-argument constructor),
// evaluable repr, value semantics.
template <class Class, class Fields>
void defineConfigurationProtocols(Class& cls, const Fields& fields) {
  // None of the classes passed here registers a py::init, so this keyword constructor is the only
  // way Python can build them.
  fields.defineKeywordConstructor(cls);
  fields.defineRepr(cls);
  fields.defineValueSemantics(cls);
}

void defineRobotConfig(py::module_& m) {
  // SensorMount is registered before RobotConfig, because RobotConfig's list properties convert to
  // and from lists of SensorMount.
  auto mount = py::classh<SensorMount>(m, "SensorMount")
      .def_readwrite("name", &SensorMount::name)
      .def_readwrite("forward_cm", &SensorMount::forward_cm)
      .def_readwrite("strafe_cm", &SensorMount::strafe_cm)
      .def_readwrite("analog_port", &SensorMount::analog_port)
      .def_readwrite("clearance_cm", &SensorMount::clearance_cm);
  defineConfigurationProtocols(mount, kMountFields);

  // List attributes hand out copies; only assigning a whole list changes the configuration.
  auto robot = py::classh<RobotConfig>(m, "RobotConfig")
      .def_readwrite("width_cm", &RobotConfig::width_cm)
      .def_readwrite("length_cm", &RobotConfig::length_cm)
      .def_readwrite("rotation_center_forward_cm", &RobotConfig::rotation_center_forward_cm)
      .def_readwrite("rotation_center_strafe_cm", &RobotConfig::rotation_center_strafe_cm)
      .def_readwrite("drive_type", &RobotConfig::drive_type)
      .def_readwrite("wheel_radius_m", &RobotConfig::wheel_radius_m)
      .def_readwrite("track_width_m", &RobotConfig::track_width_m)
      .def_readwrite("wheelbase_m", &RobotConfig::wheelbase_m)
      .def_property(
          "line_sensors", [](const RobotConfig& c) { return c.line_sensors; },
          [](RobotConfig& c, std::vector<SensorMount> mounts) { c.line_sensors = std::move(mounts); },
          "A new list of copies on every read; assign a list to change it.")
      .def_property(
          "distance_sensors", [](const RobotConfig& c) { return c.distance_sensors; },
          [](RobotConfig& c, std::vector<SensorMount> mounts) { c.distance_sensors = std::move(mounts); },
          "A new list of copies on every read; assign a list to change it.");
  defineConfigurationProtocols(robot, kRobotFields);
}

void defineMotorMap(py::module_& m) {
  // The enum is registered first so that SimMotorMap's kind attribute converts to and from
  // DrivetrainKind members.
  py::enum_<DrivetrainKind>(m, "DrivetrainKind")
      .value("DIFFERENTIAL", DrivetrainKind::DIFFERENTIAL)
      .value("MECANUM", DrivetrainKind::MECANUM);

  auto motors = py::classh<SimMotorMap>(m, "SimMotorMap")
      .def_readwrite("kind", &SimMotorMap::kind)
      .def_readwrite("left_port", &SimMotorMap::left_port)
      .def_readwrite("right_port", &SimMotorMap::right_port)
      .def_readwrite("left_inverted", &SimMotorMap::left_inverted)
      .def_readwrite("right_inverted", &SimMotorMap::right_inverted)
      .def_readwrite("fl_port", &SimMotorMap::fl_port)
      .def_readwrite("fr_port", &SimMotorMap::fr_port)
      .def_readwrite("bl_port", &SimMotorMap::bl_port)
      .def_readwrite("br_port", &SimMotorMap::br_port)
      .def_readwrite("fl_inverted", &SimMotorMap::fl_inverted)
      .def_readwrite("fr_inverted", &SimMotorMap::fr_inverted)
      .def_readwrite("bl_inverted", &SimMotorMap::bl_inverted)
      .def_readwrite("br_inverted", &SimMotorMap::br_inverted)
      .def_readwrite("max_wheel_velocity_rad_s", &SimMotorMap::max_wheel_velocity_rad_s)
      .def_readwrite("motor_time_constant_sec", &SimMotorMap::motor_time_constant_sec)
      .def_readwrite("ticks_to_rad", &SimMotorMap::ticks_to_rad)
      .def_readwrite("viscous_drag_coeff", &SimMotorMap::viscous_drag_coeff)
      .def_readwrite("coulomb_friction_rad_s2", &SimMotorMap::coulomb_friction_rad_s2)
      .def_readwrite("bemf_noise_stddev", &SimMotorMap::bemf_noise_stddev);
  defineConfigurationProtocols(motors, kMotorMapFields);
}

}  // namespace

py::array_t<double> poseRows(const std::vector<Pose2D>& poses) {
  // The array starts uninitialized, and the loop below writes every one of its cells. An empty
  // list gives a (0, 3) array.
  py::array_t<double> rows({static_cast<py::ssize_t>(poses.size()), static_cast<py::ssize_t>(3)});
  // The unchecked view skips bounds checks; the loop bounds keep the row index below poses.size()
  // and the column index below 3.
  auto view = rows.mutable_unchecked<2>();
  for (std::size_t i = 0; i < poses.size(); ++i) {
    const auto row = poseRow(poses[i]);
    for (std::size_t column = 0; column < row.size(); ++column) {
      view(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(column)) = row[column];
    }
  }
  return rows;
}

// Pose2D and Vec2 come first, then the robot configuration records, then the motor map and its
// enum.
void defineRecords(py::module_& m) {
  definePose(m);
  defineRobotConfig(m);
  defineMotorMap(m);
}

}  // namespace libtrq::sim::python
