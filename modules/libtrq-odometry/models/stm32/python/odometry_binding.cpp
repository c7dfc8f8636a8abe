/*
 * Registers Stm32Odometry with Python as a subclass of IOdometry. It is constructed from an IMU, a
 * kinematics object, a bridge and an optional config shown as "Stm32OdometryConfig()". Each method
 * binds an IOdometry member pointer, and __repr__ shows only the stored config and the path
 * length.
 */
#include <string>

#include "bindings.hpp"
#include "libtrq/odometry/stm32/stm32_odometry.hpp"

namespace py = pybind11;

namespace libtrq::odometry::stm32::python {

// Construction from Python runs the C++ constructor, which waits for the IMU and sends the
// kinematics matrix over the bridge. A std::invalid_argument it throws reaches Python as a
// ValueError, through pybind11's standard translation.
void defineStm32Odometry(py::module_& m) {
  using hal::imu::IMU;
  using hal::odometry_bridge::OdometryBridge;
  using kinematics::IKinematics;

  // Methods bind the IOdometry slots, so they always reach the most derived implementation.
  py::classh<Stm32Odometry, IOdometry>(
      m, "Stm32Odometry",
      "Odometry that reads dead-reckoning state from the STM32 coprocessor.\n"
      "The kinematics matrix is sent to the STM32 at construction time so it\n"
      "can run odometry on-board at full BEMF sample rate (~200Hz per motor).\n"
      "All getters return the latest snapshot from the coprocessor.")
      .def(py::init<std::shared_ptr<IMU>, std::shared_ptr<IKinematics>, std::shared_ptr<OdometryBridge>,
                    Stm32OdometryConfig>(),
           py::arg("imu"), py::arg("kinematics"), py::arg("bridge"), py::arg_v("config", Stm32OdometryConfig(), "Stm32OdometryConfig()"))
      .def("update", &IOdometry::update, py::arg("dt"))
      .def("get_pose", &IOdometry::get_pose)
      .def("get_distance_from_origin", &IOdometry::get_distance_from_origin)
      .def("get_heading", &IOdometry::get_heading)
      .def("get_absolute_heading", &IOdometry::get_absolute_heading)
      .def("get_path_length", &IOdometry::get_path_length)
      .def("get_heading_error", &IOdometry::get_heading_error, py::arg("target_heading_rad"))
      .def("reset", &IOdometry::reset)
      .def("__repr__", [](Stm32Odometry& odometry) {
        // Nothing here reads the bridge: a repr must not talk to the coprocessor.
        return "<Stm32Odometry config=" + py::repr(py::cast(odometry.config())).cast<std::string>() +
               " path_length_m=" + py::repr(py::float_(odometry.get_path_length())).cast<std::string>() + ">";
      });
}

}  // namespace libtrq::odometry::stm32::python
