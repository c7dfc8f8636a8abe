// Test-only module: calls the subclassable interfaces from a native thread that does not
// hold the interpreter lock, as the localization worker and the coprocessor odometry do.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <exception>
#include <memory>
#include <tuple>
#include <thread>
#include <utility>

#include "libtrq/hal/imu.hpp"
#include "libtrq/hal/odometry_bridge.hpp"
#include "libtrq/kinematics/kinematics.hpp"
#include "libtrq/odometry/odometry.hpp"

namespace py = pybind11;
using namespace libtrq;

namespace {

// Runs work on a fresh thread with the interpreter lock released; an exception (a Python
// error raised by an override included) is rethrown to the caller.
template <typename Work>
auto onNativeThread(Work work) {
  decltype(work()) result{};
  std::exception_ptr failure;
  {
    py::gil_scoped_release release;
    std::thread worker([&] {
      try {
        result = work();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    worker.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  return result;
}

// Keeps an interface alive on the native side only, as a long-lived service would.
struct OdometryHolder {
  std::shared_ptr<odometry::IOdometry> odometry;
};

}  // namespace

PYBIND11_MODULE(_contract_probe, m) {
  py::module_::import("kestrix.odometry");
  py::module_::import("kestrix.hal");

  m.def("odometry_calls", [](std::shared_ptr<odometry::IOdometry> o) {
    return onNativeThread([o] {
      o->update(0.25);
      const auto pose = o->get_pose();
      const auto distance = o->get_distance_from_origin();
      return std::make_tuple(pose.x, pose.heading, distance.forward, o->get_heading(), o->get_heading_error(1.0),
                             o->get_absolute_heading(), o->get_path_length());
    });
  });
  m.def("odometry_pose_on_thread", [](std::shared_ptr<odometry::IOdometry> o) {
    return onNativeThread([o] { return o->get_pose(); });
  });
  m.def("imu_on_thread", [](std::shared_ptr<hal::imu::IMU> imu) {
    return onNativeThread([imu] {
      imu->turn_axis_setting = hal::imu::TurnAxisSetting{hal::imu::TurnAxisMode::BODY_Y, -1.0F};
      return std::make_pair(imu->waitForReady(250), imu->getHeading());
    });
  });
  m.def("bridge_reset_on_thread",
        [](std::shared_ptr<hal::odometry_bridge::OdometryBridge> bridge,
           std::shared_ptr<kinematics::IKinematics> kinematics) {
          return onNativeThread([bridge, kinematics] {
            const kinematics::KinematicsMatrix k = kinematics->getKinematicsMatrix();
            bridge->requestOdometryReset();
            bridge->sendKinematicsMatrix(k.vx, k.vy, k.wz);
            const bool confirmed = bridge->waitForResetConfirmation(500);
            bridge->finishReset();
            return std::make_pair(confirmed, bridge->readOdometry());
          });
        });

  py::classh<OdometryHolder>(m, "OdometryHolder")
      .def(py::init<std::shared_ptr<odometry::IOdometry>>())
      .def("pose_on_thread", [](const OdometryHolder& h) {
        return onNativeThread([&h] { return h.odometry->get_pose(); });
      });
}
