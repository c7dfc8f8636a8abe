/*
 * Builds the kestrix.sim.mock submodule. It binds every operation of the platform surface as a
 * module function on the process-wide platform, plus IoTape, which records a platform's motor and
 * analog I/O natively. An IoTape handle starts a tape on its platform when created and stops it
 * when destroyed, and its properties copy the samples taken so far into fresh int32 arrays.
 */
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "bindings.hpp"
#include "libtrq/sim/current_platform.hpp"
#include "libtrq/sim/mock_platform.hpp"
#include "platform_surface.hpp"

namespace py = pybind11;

namespace libtrq::sim::python {

namespace {

// A tape held by Python: it stops when the object goes, so the platform never feeds a tape that
// nobody can read any more. It keeps its platform alive while it exists.
struct IoTapeHandle {
  std::shared_ptr<MockPlatform> platform;
  std::shared_ptr<const MockPlatform::IoTape> tape;
  explicit IoTapeHandle(std::shared_ptr<MockPlatform> recorded)
      : platform(std::move(recorded)), tape(platform->startIoTape()) {}
  // Copying is deleted so that no second handle can stop the same tape when it is destroyed.
  IoTapeHandle(const IoTapeHandle&) = delete;
  IoTapeHandle& operator=(const IoTapeHandle&) = delete;
  ~IoTapeHandle() { platform->stopIoTape(tape); }
};

// One field of every sample as an int32 array of (samples, ports).
template <std::size_t Ports, typename Value>
py::array_t<std::int32_t> tapeColumns(const MockPlatform::IoTape& samples,
                                      std::array<Value, Ports> MockPlatform::IoSample::*field) {
  // Ports is deduced from the member's std::array type, so the column count comes from the sample
  // layout and no count is passed in.
  py::array_t<std::int32_t> rows({static_cast<py::ssize_t>(samples.size()), static_cast<py::ssize_t>(Ports)});
  auto out = rows.mutable_unchecked<2>();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    for (std::size_t port = 0; port < Ports; ++port) {
      // Each value is converted to int32 as it is stored. The result is a copy, so later samples
      // do not change an array already returned.
      out(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(port)) = (samples[i].*field)[port];
    }
  }
  return rows;
}

void defineIoTape(py::module_& mock) {
  py::class_<IoTapeHandle>(mock, "IoTape",
                           "Records the platform's I/O natively: from its creation until stop(), every tick of the "
                           "attached world (tick() or auto-tick) appends the motor commands and the six analog "
                           "readings right after it. A recorder thus needs no Python call per step.")
      .def(py::init([](const std::optional<std::shared_ptr<MockPlatform>>& platform) {
             // None or a null pointer records the process-wide platform.
             return std::make_unique<IoTapeHandle>(platform && *platform ? *platform : processPlatform());
           }),
           py::arg("platform") = py::none(),
           "Starts recording `platform` (a kestrix.sim.Platform), or the process-wide platform when None.")
      .def(
          "stop", [](const IoTapeHandle& handle) { handle.platform->stopIoTape(handle.tape); },
          "Takes no more samples; the ones taken stay.")
      .def("__len__", [](const IoTapeHandle& handle) { return handle.platform->ioTapeSize(handle.tape); })
      .def_property_readonly(
          "motor_percent",
          [](const IoTapeHandle& handle) {
            // Each read copies every sample taken so far, so reading once after the run costs less
            // than reading on every step.
            return tapeColumns(handle.platform->ioTapeSamples(handle.tape), &MockPlatform::IoSample::motor_percent);
          },
          "int32 array (samples, 4): the signed percent last written to each motor port, as motor_commands() gives "
          "it.")
      .def_property_readonly(
          "analog",
          [](const IoTapeHandle& handle) {
            return tapeColumns(handle.platform->ioTapeSamples(handle.tape), &MockPlatform::IoSample::analog);
          },
          "int32 array (samples, 6): each analog port's value, as read_analogs() gives it.");
}

// Binds each platform operation as a module function on the process-wide platform.
struct ProcessPlatformFunctions {
  py::module_& module;

  template <typename Result, typename... Args, typename... Extra>
  void operator()(const char* name, Result (*operation)(MockPlatform&, Args...), const SurfaceDoc& doc,
                  const Extra&... extra) const {
    module.def(
        name,
        [operation](Args... args) -> Result {
          // MockPlatform::instance() is looked up on each call rather than bound once, and the
          // arguments are forwarded as received.
          return operation(MockPlatform::instance(), std::forward<Args>(args)...);
        },
        doc.module_function, extra...);
  }
};

}  // namespace

void defineMock(py::module_& m) {
  py::module_ mock = m.def_submodule(
      "mock",
      "Helpers for driving the process-wide MockPlatform singleton. Only present when the library is built with "
      "DRIVER_BUNDLE=mock.");
  // The same surface becomes methods on kestrix.sim.Platform; here each operation becomes a module
  // function instead.
  definePlatformSurface(ProcessPlatformFunctions{mock});
  defineIoTape(mock);
}

}  // namespace libtrq::sim::python
