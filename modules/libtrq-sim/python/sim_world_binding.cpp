/*
 * Exposes SimWorld to Python as a class built empty and then driven by calls: configure and
 * set_map give it a robot and a table, set_pose places it, set_motor_command and tick advance it,
 * and the attach, detach and read methods work with sensors keyed by analog port. Nearly every
 * binding forwards to the C++ member of the same name. The map property hands out a reference
 * bound to the world's lifetime rather than a copy. The trace comes out either as a list of poses
 * or, through poseRows, as an array. The imperfection properties report the record, seed and robot
 * index last set.
 */
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "libtrq/sim/sim_world.hpp"

namespace py = pybind11;

namespace libtrq::sim::python {

namespace {

// A summary, not a constructor call: a world is a running object, not a value.
std::string worldRepr(const SimWorld& world) {
  // The drivetrain kind is cast to its bound Python type and passed through str, so it prints the
  // way Python shows that enum; segments counts the shared map's segments and trace counts
  // recorded poses.
  const Pose2D pose = world.pose();
  return "<SimWorld pose=" + pose.toString() + " kind=" +
         py::str(py::cast(world.motors().kind)).cast<std::string>() +
         " segments=" + std::to_string(world.shared_map()->map.segments.size()) +
         " trace=" + std::to_string(world.trace().size()) + " poses>";
}

}  // namespace

// Called from the module setup after the record, kind, port and map types have been registered
// there, so the type names in these signatures are already known when the methods are defined.
void defineSimWorld(py::module_& m) {
  // The map property below uses reference_internal, so the WorldMap it returns refers into the
  // world and keeps the Python SimWorld alive while it is held.
  py::classh<SimWorld>(m, "SimWorld")
      .def(py::init<>())
      .def("configure", &SimWorld::configure, py::arg("robot"), py::arg("motors"))
      .def("set_map", &SimWorld::set_map, py::arg("map"))
      .def_property_readonly(
          "map", [](SimWorld& world) -> map::WorldMap& { return world.map(); }, py::return_value_policy::reference_internal)
      .def("set_pose", &SimWorld::set_pose, py::arg("pose"))
      .def_property_readonly("pose", &SimWorld::pose)
      .def_property_readonly("yaw_rate_rad_s", &SimWorld::yaw_rate_rad_s)
      .def("set_motor_command", &SimWorld::set_motor_command, py::arg("port"), py::arg("signed_percent"))
      .def("tick", &SimWorld::tick, py::arg("dt_seconds"))
      .def_property_readonly("wall_contact", &SimWorld::wall_contact,
                             "True when a wall stopped, pushed back or deflected the robot during the last tick "
                             "with dt > 0 (turning in place never counts); False before the first tick and after "
                             "set_pose.")
      .def("attach_line_sensor", &SimWorld::attach_line_sensor, py::arg("analog_port"), py::arg("forward_cm"),
           py::arg("strafe_cm"), py::arg("name") = "")
      .def("attach_distance_sensor", &SimWorld::attach_distance_sensor, py::arg("analog_port"), py::arg("forward_cm"),
           py::arg("strafe_cm"), py::arg("mount_angle_rad") = 0.0F, py::arg("max_range_cm") = 100.0F,
           py::arg("name") = "")
      .def("detach_sensor", &SimWorld::detach_sensor, py::arg("analog_port"))
      .def("read_analog", &SimWorld::read_analog, py::arg("analog_port"))
      .def("sensor_world_position", &SimWorld::sensor_world_position, py::arg("mount"))
      .def("is_sensor_on_black_line", &SimWorld::is_sensor_on_black_line, py::arg("mount"))
      .def_property_readonly("wheel_omega_left", &SimWorld::wheel_omega_left)
      .def_property_readonly("wheel_omega_right", &SimWorld::wheel_omega_right)
      .def_property_readonly("trace", [](const SimWorld& world) { return world.trace(); })
      .def("trace_array", [](const SimWorld& world) { return poseRows(world.trace()); },
           "The trace as a float64 numpy array of shape (N, 3), oldest first; columns x_cm, y_cm, theta_rad.")
      .def("clear_trace", &SimWorld::clear_trace)
      .def("set_imperfections", &SimWorld::set_imperfections, py::arg("imperfections"), py::arg("seed") = 0,
           py::arg("robot_index") = 0,
           "Make the robot imperfect from now on, every random draw seeded by (seed, robot_index) and the "
           "effect: the same seed gives the same bits on any machine. Starts the record's time, odometry error "
           "and latency afresh; an ideal record switches every effect off. ValueError for an invalid record, "
           "nothing changed.")
      .def_property_readonly("imperfections", &SimWorld::imperfections,
                             "The record in effect (Imperfections.ideal() when none was applied).")
      .def_property_readonly("imperfection_seed", &SimWorld::imperfection_seed,
                             "The seed of the record in effect (0 when ideal).")
      .def_property_readonly("robot_index", &SimWorld::robot_index,
                             "The robot index of the record in effect (0 when ideal).")
      .def_property_readonly("odometry_pose", &SimWorld::odometry_pose,
                             "What the coprocessor's odometry measures (cm, cm, rad; table frame, heading from the "
                             "IMU): the true pose while drive and odometry are ideal.")
      .def_property_readonly("gyro_yaw_rate", &SimWorld::gyro_yaw_rate,
                             "What the gyro measures, rad/s: the true yaw rate plus the gyro's bias.")
      .def("__repr__", &worldRepr);
}

}  // namespace libtrq::sim::python
