/*
 * Registers Python classes for the simulator's value records in defineRecords: Pose2D and Vec2,
 * SensorMount and RobotConfig, and SimMotorMap with its DrivetrainKind enum. Every class uses
 * plain pybind11 calls: a default constructor, one read-write attribute per member, and for Pose2D
 * a positional constructor, a degrees constructor and a repr from Pose2D::toString. The classes
 * offer attribute access and default construction only, so a configuration is built by creating it
 * empty and setting fields.
 */
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "libtrq/sim/records.hpp"

namespace py = pybind11;

namespace libtrq::sim::python {

namespace {

void definePose(py::module_& m) {
  // Pose2D also gets a positional constructor; every other class here is built empty and filled by
  // attribute.
  py::classh<Pose2D>(m, "Pose2D")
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

  py::classh<Vec2>(m, "Vec2")
      .def(py::init<>())
      .def(py::init<float, float>(), py::arg("x"), py::arg("y"))
      .def_readwrite("x", &Vec2::x)
      .def_readwrite("y", &Vec2::y);
}

void defineRobotConfig(py::module_& m) {
  // SensorMount is registered first, because RobotConfig's list properties below convert lists of
  // it.
  py::classh<SensorMount>(m, "SensorMount")
      .def(py::init<>())
      .def_readwrite("name", &SensorMount::name)
      .def_readwrite("forward_cm", &SensorMount::forward_cm)
      .def_readwrite("strafe_cm", &SensorMount::strafe_cm)
      .def_readwrite("analog_port", &SensorMount::analog_port)
      .def_readwrite("clearance_cm", &SensorMount::clearance_cm);

  // List attributes hand out copies; only assigning a whole list changes the configuration.
  py::classh<RobotConfig>(m, "RobotConfig")
      .def(py::init<>())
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
          [](RobotConfig& c, std::vector<SensorMount> mounts) { c.line_sensors = std::move(mounts); })
      .def_property(
          "distance_sensors", [](const RobotConfig& c) { return c.distance_sensors; },
          [](RobotConfig& c, std::vector<SensorMount> mounts) { c.distance_sensors = std::move(mounts); });
}

void defineMotorMap(py::module_& m) {
  // DrivetrainKind is registered before SimMotorMap, whose kind attribute holds one of its values.
  py::enum_<DrivetrainKind>(m, "DrivetrainKind")
      .value("DIFFERENTIAL", DrivetrainKind::DIFFERENTIAL)
      .value("MECANUM", DrivetrainKind::MECANUM);

  py::classh<SimMotorMap>(m, "SimMotorMap")
      .def(py::init<>())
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
}

}  // namespace

void defineRecords(py::module_& m) {
  definePose(m);
  defineRobotConfig(m);
  defineMotorMap(m);
}

}  // namespace libtrq::sim::python
