/*
 * Defines kestrix.sim.Platform, an object form of the mock hardware, together with its
 * context-manager helpers and Arena.platform. A Platform gets the shared operation surface as
 * methods, plus members of its own: construction, the process-wide and current platforms, active()
 * blocks that route this thread's hal calls to it, claims that bind one program, and I/O tapes.
 * definePlatform registers the class before the helpers whose signatures name it, and attaches
 * Arena.platform to an Arena class that must already be in the module.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>

#include "bindings.hpp"
#include "kestrix/bindings/type_hints.hpp"
#include "libtrq/sim/arena.hpp"
#include "libtrq/sim/arena_platforms.hpp"
#include "libtrq/sim/current_platform.hpp"
#include "libtrq/sim/mock_platform.hpp"
#include "platform_surface.hpp"

namespace py = pybind11;

namespace libtrq::sim::python {

namespace {

/// A kestrix.sim.mock.IoTape, made in Python.
using IoTapeObject = kestrix::bindings::Hinted<"kestrix.sim.mock.IoTape">;

using PlatformClass = py::classh<MockPlatform>;

// Binds each platform operation as a method of kestrix.sim.Platform.
struct PlatformMethods {
  PlatformClass& cls;

  template <typename Result, typename... Args, typename... Extra>
  void operator()(const char* name, Result (*operation)(MockPlatform&, Args...), const SurfaceDoc& doc,
                  const Extra&... extra) const {
    // An operation whose first parameter is MockPlatform& binds directly as a method, with self as
    // that argument. The method docstring is used when present, and the module function's
    // otherwise.
    cls.def(name, operation, doc.method != nullptr ? doc.method : doc.module_function, extra...);
  }
};

void defineActivation(py::module_& m) {
  py::classh<PlatformActivation>(
      m, "PlatformActivation",
      "A with block that makes a platform current on this thread (Platform.active()); entering gives the platform.")
      .def(py::init<std::shared_ptr<MockPlatform>>(), py::arg("platform"), "The same as platform.active().")
      .def("__enter__",
           [](PlatformActivation& activation) {
             // enter() runs before the platform is returned, so the with target is the platform
             // and is already current inside the block.
             activation.enter();
             return activation.platform();
           })
      .def(
          "__exit__",
          [](PlatformActivation& activation, const kestrix::bindings::ExitType&, const kestrix::bindings::ExitValue&,
             const kestrix::bindings::ExitTraceback&) {
            activation.exit();
            // Returning False lets any exception from the block propagate once exit() has run.
            return false;
          },
          py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"));
}

// __enter__ returns the claim itself, so `with platform.claim(h) as c` binds the claim, and
// release() on exit still runs after an early c.release() in the block.
void defineClaim(py::module_& m) {
  py::classh<PlatformClaim>(
      m, "PlatformClaim",
      "One program's claim on a platform (Platform.claim()); released by release(), at the end of a with block, "
      "or when the object goes.")
      .def(py::init<std::shared_ptr<MockPlatform>, const std::string&>(), py::arg("platform"), py::arg("holder"),
           "The same as platform.claim(holder).")
      .def_property_readonly("holder", &PlatformClaim::holder, "Who holds the claim.")
      .def_property_readonly("held", &PlatformClaim::held, "False once released.")
      .def("release", &PlatformClaim::release, "End the claim; later calls do nothing.")
      .def("__enter__", [](const std::shared_ptr<PlatformClaim>& claim) { return claim; })
      .def(
          "__exit__",
          [](PlatformClaim& claim, const kestrix::bindings::ExitType&, const kestrix::bindings::ExitValue&,
             const kestrix::bindings::ExitTraceback&) {
            // The claim is released whether or not the block raised, and False lets the exception
            // continue.
            claim.release();
            return false;
          },
          py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"));
}

void definePlatformOwnMembers(PlatformClass& cls) {
  cls.def(py::init([](const std::string& name) {
            // An empty name raises ValueError, and "platform" is used when no name is given.
            if (name.empty()) {
              throw py::value_error("Platform: name must not be empty");
            }
            return std::make_shared<MockPlatform>(name);
          }),
          py::arg("name") = "platform", "A platform of its own, with no world attached; `name` appears in errors.")
      .def_static("default", &processPlatform,
                  "The process-wide platform, the one kestrix.sim.mock drives and the hal reaches by default.")
      .def_static("current", &sharedCurrentPlatform,
                  "The platform the calling thread's hal calls reach now: the innermost active() block's, else "
                  "the process-wide one.")
      .def_property_readonly("name", &MockPlatform::name)
      .def(
          "active",
          [](const std::shared_ptr<MockPlatform>& self) { return std::make_unique<PlatformActivation>(self); },
          "A with block during which the hal calls of this thread (Motor.set_speed, read_analog, gyro_z) reach "
          "this platform, and MockIMU / MockOdometryBridge built inside keep it for good. Blocks nest and restore "
          "the outer platform on exit, exceptions included. Per thread: a new thread starts on the process-wide "
          "platform, and asyncio tasks sharing a thread must not await inside a block.")
      .def(
          "claim",
          [](const std::shared_ptr<MockPlatform>& self, const std::string& holder) {
            // Each call makes a new claim. Any RuntimeError for a claim already held can only come
            // from constructing PlatformClaim here.
            return std::make_unique<PlatformClaim>(self, holder);
          },
          py::arg("holder"),
          "Bind one robot program to this platform: RuntimeError naming the holder while another claim is held.")
      .def_property_readonly("claimed_by", &MockPlatform::claimHolder,
                             "The holder of the current claim, or None.")
      .def(
          "io_tape",
          [](const std::shared_ptr<MockPlatform>& self) {
            // Built through the Python class of kestrix.sim.mock, so the result is that module's
            // IoTape handle, which stops its tape when collected.
            return IoTapeObject(py::module_::import("kestrix.sim").attr("mock").attr("IoTape")(self));
          },
          "Start a kestrix.sim.mock.IoTape on this platform.")
      .def("__repr__", [](MockPlatform& self) {
        // py::repr quotes the name, e.g. Platform(name='left', no world).
        return "Platform(name=" + std::string(py::repr(py::str(self.name()))) +
               (self.hasSim() ? ", with a world)" : ", no world)");
      });
}

// Arena.platform(robot), beside the arena's own members.
void defineArenaPlatform(py::module_& m) {
  // This borrows the Arena class already registered on m, so Arena must be defined before this
  // runs.
  auto arena_class = py::reinterpret_borrow<py::class_<Arena, py::smart_holder>>(m.attr("Arena"));
  arena_class.def(
      "platform",
      [](const py::object& self, const RobotKey& robot) {
        // Arena.index resolves an index or a name to a position, so both key forms reach the same
        // platform.
        const auto index = self.attr("index")(robot).cast<std::size_t>();
        return ArenaPlatforms::of(self.cast<std::shared_ptr<Arena>>())->platform(index);
      },
      py::arg("robot"),
      "The platform of a robot (index or name): a kestrix.sim.Platform named after it that serves its motors, analog "
      "ports (range sensors see the other robots), odometry (from where the robot stood when its platform was first "
      "asked for), yaw rate and wall contact, so a robot program runs on it inside `with platform.active():`. The "
      "same object on every call while the arena lives. Time is the arena's: the platform's tick, auto-tick, "
      "configure and detach raise RuntimeError, and its tapes sample after every arena tick. Once the arena is gone "
      "the platform raises RuntimeError.");
}

}  // namespace

void definePlatform(py::module_& m) {
  // The class first: the signatures of the activation and the claim name it.
  PlatformClass cls(m, "Platform",
                    "Stand-in robot hardware with the whole surface of kestrix.sim.mock, as an object. The hal "
                    "reaches it inside `with platform.active():`.");
  defineActivation(m);
  defineClaim(m);
  definePlatformOwnMembers(cls);
  // Surface methods are added after the Platform's own members; they are the same operations that
  // kestrix.sim.mock binds as module functions.
  definePlatformSurface(PlatformMethods{cls});
  defineArenaPlatform(m);
}

}  // namespace libtrq::sim::python
