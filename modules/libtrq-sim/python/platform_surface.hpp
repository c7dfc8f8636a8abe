/*
 * One template, definePlatformSurface, holds every operation on a MockPlatform that Python sees,
 * each once. A binder supplied by the caller turns each one into a module function or a method.
 * Every operation is a captureless lambda made into a plain function pointer with unary +. Its
 * first parameter is the MockPlatform and it forwards to one MockPlatform member, so the binder
 * decides which platform is passed in. SurfaceDoc carries the two docstring texts, and the binder
 * picks the one that fits. motorPercent turns the device table's stored motor state back into the
 * signed percent that read-back operations report.
 */
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <tuple>

#include "libtrq/sim/mock_platform.hpp"

namespace libtrq::sim::python {

/// The signed percent last written to a motor port, as the device table holds it.
inline std::int32_t motorPercent(MockPlatform& platform, std::uint8_t port) {
  // The port is passed straight through to motorState, and percentOfMotorWrite converts whatever
  // state comes back. This helper does no range check of its own.
  return hal::mock::percentOfMotorWrite(platform.motorState(port));
}

/// Docstrings of one operation: as a function of kestrix.sim.mock and, where it differs, as a
/// method of kestrix.sim.Platform.
struct SurfaceDoc {
  // Left nullptr by the has_sim, pose, yaw_rate and sensor-attach operations below, so a binder
  // must accept a null docstring here.
  const char* module_function;
  // Stays nullptr when the method can share the module function's text; only operations whose
  // wording names the process-wide platform set it.
  const char* method = nullptr;
};

/// The operations kestrix.sim.mock offers on the process-wide platform and kestrix.sim.Platform
/// offers on each platform object: one body, handed to a binder that makes each operation a module
/// function or a method. `bind(name, fn, doc, extra...)` receives `fn` as a plain function whose
/// first parameter is the MockPlatform.
template <typename Binder>
void definePlatformSurface(const Binder& bind) {
  namespace py = pybind11;
  // The py::arg entries after the SurfaceDoc name the lambda's parameters after the MockPlatform,
  // in order. Adding a parameter to a lambda without a matching py::arg changes what Python
  // callers must pass.
  bind(
      "configure",
      +[](MockPlatform& p, const RobotConfig& robot, const SimMotorMap& motors, const map::WorldMap& map,
          const Pose2D& start_pose) { p.attachSim(robot, motors, map, start_pose); },
      SurfaceDoc{"Attach a fresh SimWorld to the MockPlatform singleton with the given config and scene. After this, "
                 "HAL Motor::setSpeed writes drive the sim and OdometryBridge::readOdometry reports its pose.",
                 "Attach a fresh SimWorld to this platform with the given config and scene. After this, hal writes "
                 "made while the platform is current drive the sim, and the odometry reports its pose."},
      py::arg("robot"), py::arg("motors"), py::arg("map"), py::arg("start_pose"));
  bind(
      "detach", +[](MockPlatform& p) { p.detachSim(); },
      SurfaceDoc{"Detach the sim from MockPlatform. OdometryBridge goes back to reporting zero.",
                 "Detach the sim from this platform. Its odometry goes back to reporting zero."});
  // Both seed and robot_index default to 0, so set_imperfections(record) alone seeds the draws by
  // (0, 0).
  bind(
      "set_imperfections",
      +[](MockPlatform& p, const Imperfections& imperfections, std::uint64_t seed, std::uint32_t robot_index) {
        p.setImperfections(imperfections, seed, robot_index);
      },
      SurfaceDoc{"Make the robot of the process-wide platform imperfect, its draws seeded by (seed, robot_index): "
                 "applies to the world attached now and to every world configure attaches later. read_odometry and "
                 "the hal's gyro then report what the imperfect odometry and gyro measure; pose() stays the truth. "
                 "ValueError for an invalid record, nothing changed.",
                 "Make the robot of this platform imperfect, its draws seeded by (seed, robot_index): applies to "
                 "the world attached now and to every world configure attaches later. read_odometry and the hal's "
                 "gyro then report what the imperfect odometry and gyro measure; pose() stays the truth. ValueError "
                 "for an invalid record, nothing changed. On an arena robot's platform the record goes to that robot of the "
                 "arena, seeded by (seed, its index in the arena)."},
      py::arg("imperfections"), py::arg("seed") = 0, py::arg("robot_index") = 0);
  bind(
      "imperfections", +[](MockPlatform& p) { return p.imperfections(); },
      SurfaceDoc{"The record set_imperfections applied last (Imperfections.ideal() before)."});
  bind(
      "imperfection_seed", +[](MockPlatform& p) { return p.imperfectionSeed(); },
      SurfaceDoc{"The seed set_imperfections applied last (0 before)."});
  bind(
      "odometry_pose", +[](MockPlatform& p) { return p.simOdometryPose(); },
      SurfaceDoc{"What the attached robot's odometry measures, in the table frame (cm, cm, rad): pose() while "
                 "the robot is ideal."});
  // A SurfaceDoc with both texts null: these three operations get no docstring from this table.
  bind("has_sim", +[](MockPlatform& p) { return p.hasSim(); }, SurfaceDoc{nullptr});
  bind("pose", +[](MockPlatform& p) { return p.simPose(); }, SurfaceDoc{nullptr});
  bind("yaw_rate", +[](MockPlatform& p) { return p.simYawRate(); }, SurfaceDoc{nullptr});
  bind(
      "wall_contact", +[](MockPlatform& p) { return p.simWallContact(); },
      SurfaceDoc{"True when a wall stopped, pushed back or deflected the attached robot during its last tick; "
                 "False without a world."});
  // This is the explicit way to advance time. It is independent of auto-tick, which advances only
  // when the platform's read calls are made.
  bind(
      "tick", +[](MockPlatform& p, float dt_seconds) { p.tickSim(dt_seconds); },
      SurfaceDoc{"Manually advance the sim by dt seconds. Use this from pytest for fully deterministic runs."},
      py::arg("dt_seconds"));
  bind(
      "enable_auto_tick", +[](MockPlatform& p, bool enabled) { p.setAutoTick(enabled); },
      SurfaceDoc{"When enabled, every call into the mock HAL that reads sim state (getAnalog, readOdometry, gyroZ) "
                 "first advances the sim by the wall-clock delta since the last tick."},
      py::arg("enabled"));
  bind(
      "set_auto_tick_max_step", +[](MockPlatform& p, float max_dt_seconds) { p.setAutoTickMaxStep(max_dt_seconds); },
      SurfaceDoc{"Cap on how far a single auto-tick advances the sim (default 50 ms)."}, py::arg("max_dt_seconds"));
  bind(
      "attach_line_sensor",
      +[](MockPlatform& p, std::uint8_t analog_port, float forward_cm, float strafe_cm, const std::string& name) {
        p.attachLineSensor(analog_port, forward_cm, strafe_cm, name);
      },
      SurfaceDoc{nullptr}, py::arg("analog_port"), py::arg("forward_cm"), py::arg("strafe_cm"), py::arg("name") = "");
  // The mount angle defaults to 0 rad and the range to 100 cm, so only the port and the two
  // offsets are required.
  bind(
      "attach_distance_sensor",
      +[](MockPlatform& p, std::uint8_t analog_port, float forward_cm, float strafe_cm, float mount_angle_rad,
          float max_range_cm, const std::string& name) {
        p.attachDistanceSensor(analog_port, forward_cm, strafe_cm, mount_angle_rad, max_range_cm, name);
      },
      SurfaceDoc{nullptr}, py::arg("analog_port"), py::arg("forward_cm"), py::arg("strafe_cm"),
      py::arg("mount_angle_rad") = 0.0F, py::arg("max_range_cm") = 100.0F, py::arg("name") = "");
  // The percent is handed to setMotorPercent unchanged; any clamping happens inside MockPlatform.
  bind(
      "set_motor_command",
      +[](MockPlatform& p, std::uint8_t port, std::int32_t signed_percent) { p.setMotorPercent(port, signed_percent); },
      SurfaceDoc{"Write a motor command through the MockPlatform HAL path — the same one the real Motor::setSpeed "
                 "uses. This drives the attached SimWorld."},
      py::arg("port"), py::arg("signed_percent"));
  // Reads back through motorPercent, so it reports what the device table holds, not the value that
  // was passed to set_motor_command.
  bind(
      "motor_command", +[](MockPlatform& p, std::uint8_t port) { return motorPercent(p, port); },
      SurfaceDoc{"The signed percentage last written to a motor port through the HAL path (0 for a port above 3 or "
                 "one never written)."},
      py::arg("port"));
  bind(
      "motor_commands",
      +[](MockPlatform& p) {
        // Ports are read in fixed order 0, 1, 2, 3, which gives a recorder columns in the same
        // order on every step.
        return std::make_tuple(motorPercent(p, 0), motorPercent(p, 1), motorPercent(p, 2), motorPercent(p, 3));
      },
      SurfaceDoc{"The signed percentages last written to motor ports 0 to 3 through the HAL path (0 for a port never "
                 "written), as one tuple: one call per step for a recorder."});
  bind(
      "read_odometry",
      +[](MockPlatform& p) {
        // readOdometry is called once and the copy feeds all four tuple fields, so they come from
        // one snapshot even when auto-tick would advance the sim between separate reads.
        const MockOdometry o = p.readOdometry();
        return std::make_tuple(o.x_m, o.y_m, o.heading_rad, o.yaw_rate_rad_s);
      },
      SurfaceDoc{"Return the current odometry snapshot as (x_m, y_m, heading_rad, yaw_rate_rad_s), relative to the "
                 "last reset / configure. Auto-ticks if enabled."});
  bind(
      "reset_origin", +[](MockPlatform& p) { p.resetOrigin(); },
      SurfaceDoc{"Capture the current ground-truth pose as the new odometry origin. After this, read_odometry() "
                 "reports motion relative to the captured pose. Mirrors STM32 coprocessor reset behavior."});
  bind(
      "read_analog", +[](MockPlatform& p, std::uint8_t port) { return p.getAnalog(port); },
      SurfaceDoc{"Read an analog value through the mock HAL path. Auto-ticks if enabled and returns the sim sensor "
                 "value when one is bound to `port`, otherwise the stock static analog value."},
      py::arg("port"));
  bind(
      "read_analogs",
      +[](MockPlatform& p) {
        // getAnalogs is called once and its entries 0 to 5 become the tuple, so the six values
        // share one read.
        const auto values = p.getAnalogs();
        return std::make_tuple(values[0], values[1], values[2], values[3], values[4], values[5]);
      },
      SurfaceDoc{"The values read_analog gives for ports 0 to 5, as one tuple read from one state of the world "
                 "(auto-ticks at most once): one call per step for a recorder."});
}

}  // namespace libtrq::sim::python
