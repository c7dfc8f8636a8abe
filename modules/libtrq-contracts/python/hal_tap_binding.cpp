/*
 * Exposes the native hal recorder and replay taps to Python, and two functions through which
 * inputs read and outputs made in Python pass the tap that serves the calling thread's current
 * platform. Records cross the boundary as raw bytes, each HalEvent copied byte for byte,
 * sizeof(HalEvent) per record, a size exported as _HAL_EVENT_SIZE so the Python side can slice
 * them. A tap is attached by start or attach_to_current_platform and removed by stop or
 * detach_from_platform, which wait until no hal call is using it. Those waits, and drain, release
 * the GIL, because a call such as _tap_input keeps its tap in use while it runs Python code.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "libtrq/hal/hal_recorder.hpp"
#include "libtrq/hal/hal_replay.hpp"
#include "libtrq/hal/hal_tap.hpp"
#include "libtrq/hal/mock_driver.hpp"

namespace py = pybind11;
using namespace libtrq::hal::tap;

namespace {

// Copies the whole record in native layout; only a reader built with the same HalEvent layout can
// split it back into fields.
py::bytes eventBytes(const HalEvent& event) {
  return {reinterpret_cast<const char*>(&event), sizeof(HalEvent)};
}

// Only the value array, the 24 bytes _tap_input and _tap_output exchange.
py::bytes eventValueBytes(const HalEvent& event) {
  return {reinterpret_cast<const char*>(event.values.data()), sizeof(event.values)};
}

// An absent record stays None on the Python side.
std::optional<py::bytes> optionalEventBytes(const std::optional<HalEvent>& event) {
  return event ? std::optional<py::bytes>(eventBytes(*event)) : std::nullopt;
}

std::vector<HalEvent> eventsOfBytes(const py::bytes& data) {
  const std::string_view view = data;
  // Partial records are refused: with 40-byte records, 100 bytes leave 20 over and raise
  // ValueError, while 80 bytes give two events and empty bytes give none.
  if (view.size() % sizeof(HalEvent) != 0) {
    throw py::value_error("_ReplayTap: events must be a whole number of " + std::to_string(sizeof(HalEvent)) +
                          "-byte records, got " + std::to_string(view.size()) + " bytes");
  }
  std::vector<HalEvent> events(view.size() / sizeof(HalEvent));
  // Copied rather than reinterpreted in place, since a Python bytes buffer gives no alignment for
  // HalEvent.
  std::memcpy(events.data(), view.data(), view.size());
  return events;
}

// attach_to_current_platform() and detach_from_platform() of a tap class; `attach_doc` and
// `detach_doc` say what the tap does with the calls.
template <typename Tap>
void definePlatformAttachment(py::classh<Tap>& tap_class, const char* attach_doc, const char* detach_doc) {
  // The platform is captured on the calling thread at attach time, so later hal calls from any
  // thread reach the tap only when they go to that platform.
  tap_class
      .def(
          "attach_to_current_platform",
          [](Tap& self) { attachPlatformTap(libtrq::hal::mock::captureCurrentPlatform(), self); }, attach_doc)
      .def(
          "detach_from_platform",
          [](Tap& self) {
            // Detaching waits for hal calls still using the tap; one of them may need the GIL, so
            // holding it here could deadlock.
            const py::gil_scoped_release release;
            detachPlatformTap(self);
          },
          detach_doc);
}

void defineRecorder(py::module_& m) {
  py::classh<HalRecorder> recorder(m, "_HalRecorder",
                                   "Native side of kestrix.replay.record: a bounded ring of fixed-size call records.");
  definePlatformAttachment(recorder,
                           "Tap the hal calls that reach the platform current on this thread (a kestrix.sim.Platform "
                           "made current by its active() block), from any thread, until detach_from_platform().",
                           "Stop tapping the platform; returns once no hal call is still writing.");
  // The ring size is rounded as the docstring says, so capacity can exceed capacity_events.
  recorder
      .def(py::init<std::size_t>(), py::arg("capacity_events"), "A ring of at least capacity_events records (a power of two).")
      .def(py::init<std::size_t, const HalRecorder&>(), py::arg("capacity_events"), py::arg("same_clock_as"),
           "A ring of at least capacity_events records whose monotonic clock starts when same_clock_as's did.")
      .def("start", [](HalRecorder& self) { attachTap(self); }, "Tap every hal call from now on.")
      .def(
          "stop",
          [](HalRecorder& self) {
            const py::gil_scoped_release release;
            detachTap(self);
          },
          "Stop tapping; returns once no hal call is still writing.")
      .def(
          "drain",
          [](HalRecorder& self, std::size_t max_events) {
            // A buffer of max_events records is filled and only the taken ones are returned:
            // max_events 100 with 3 taken gives 120 bytes.
            std::vector<HalEvent> events(max_events);
            std::size_t taken = 0;
            {
              // Hal calls writing records on other threads may need the GIL while the ring is
              // read.
              const py::gil_scoped_release release;
              taken = self.drain(events.data(), max_events);
            }
            // The returned bytes are a whole number of records, as eventsOfBytes later expects.
            return py::bytes(reinterpret_cast<const char*>(events.data()), taken * sizeof(HalEvent));
          },
          py::arg("max_events"), "Up to max_events of the oldest records as bytes, 40 per record.")
      .def("set_time", &HalRecorder::setTime, py::arg("time_ns"),
           "Stamp calls with time_ns (a simulated run's time) from now on; negative: the monotonic clock again.")
      .def_property_readonly("dropped", &HalRecorder::dropped, "Calls dropped because the ring was full.")
      .def_property_readonly("taped", &HalRecorder::taped, "Calls seen, dropped ones included.")
      .def_property_readonly("capacity", &HalRecorder::capacity, "Records the ring holds.")
      .def_property_readonly("memory_bytes", &HalRecorder::memoryBytes, "Bytes the ring holds on to.");
}

void defineReplay(py::module_& m) {
  py::classh<ReplayTap> replay(m, "_ReplayTap",
                               "Native side of kestrix.replay: answers hal inputs from records and checks outputs "
                               "against them.");
  definePlatformAttachment(replay,
                           "Serve the hal calls that reach the platform current on this thread (a kestrix.sim.Platform "
                           "made current by its active() block), from any thread, until detach_from_platform().",
                           "Stop serving the platform; returns once no hal call is still using this replay.");
  // A bad byte length raises ValueError before any ReplayTap is made.
  replay
      .def(py::init([](const py::bytes& events) { return std::make_unique<ReplayTap>(eventsOfBytes(events)); }),
           py::arg("events"), "Records as bytes, 40 per record, in call order.")
      .def("start", [](ReplayTap& self) { attachTap(self); }, "Serve every hal call from now on.")
      .def(
          "stop",
          [](ReplayTap& self) {
            // Released for the same reason as in detach_from_platform: stop waits for hal calls
            // still using the replay.
            const py::gil_scoped_release release;
            detachTap(self);
          },
          "Stop serving hal calls.")
      .def_property_readonly("cursor", &ReplayTap::cursor, "Records consumed so far.")
      .def_property_readonly("size", &ReplayTap::size, "Records in all.")
      .def(
          "next_call",
          [](const ReplayTap& self) {
            const std::optional<HalEvent> next = self.next();
            // 0 stands for no next record, both at the end and after a divergence.
            return next ? static_cast<int>(next->call) : 0;
          },
          "The kind of the next record, or 0 at the end or after a divergence.")
      .def(
          "take",
          [](ReplayTap& self, std::uint8_t call) {
            // Filled by take only when it returns true; otherwise None is returned and the cursor
            // does not move.
            HalEvent event;
            return self.take(static_cast<HalCall>(call), event) ? std::optional<py::bytes>(eventBytes(event))
                                                                 : std::nullopt;
          },
          py::arg("call"), "Consume the next record when it is of kind call, and return it; else None.")
      .def(
          "divergence",
          [](const ReplayTap& self) -> std::optional<py::typing::Tuple<int, std::optional<py::bytes>, py::bytes>> {
            const std::optional<Divergence> divergence = self.divergence();
            if (!divergence) {
              return std::nullopt;
            }
            // The recorded record is None when the replay had no record at that index.
            return py::make_tuple(divergence->index, optionalEventBytes(divergence->recorded),
                                  eventBytes(divergence->replayed));
          },
          "None, or (index, recorded record or None, replayed record) of the first call that differed.");
}

}  // namespace

void defineHalTap(py::module_& m) {
  // Exported first, so Python can split drained bytes and build replay input in the layout this
  // build uses.
  m.attr("_HAL_EVENT_SIZE") = sizeof(HalEvent);
  defineRecorder(m);
  defineReplay(m);
  m.def(
      "_tap_input",
      [](std::uint8_t call, std::uint8_t port, const py::bytes& arguments,
         const py::typing::Callable<py::bytes()>& live) -> std::optional<py::bytes> {
        // Both arguments are checked before any tap is looked up, so a bad call raises even when
        // no tap runs.
        HalEvent event;
        const std::string_view bytes = arguments;
        if (bytes.size() != sizeof(event.values)) {
          throw py::value_error("_tap_input: arguments must be " + std::to_string(sizeof(event.values)) +
                                " bytes, got " + std::to_string(bytes.size()));
        }
        if (!isInput(static_cast<HalCall>(call))) {
          throw py::value_error("_tap_input: call " + std::to_string(call) + " is not an input");
        }
        // Keeps the tap of the calling thread's current platform in use until the function
        // returns, across the live() call, which is why detach waits and releases the GIL.
        const TapUse use(libtrq::hal::mock::currentPlatformHandle);
        HalTap* tap = use.tap();
        // With no replay and no recording, None is returned and live() is never called.
        if (tap == nullptr) {
          return std::nullopt;
        }
        event.call = static_cast<HalCall>(call);
        event.port = port;
        std::memcpy(event.values.data(), bytes.data(), bytes.size());
        // A replay that holds the record answers from it; otherwise the live answer is fetched,
        // checked for size and handed to the tap as an input.
        if (!tap->serve(event)) {
          // live() must return bytes; the cast raises for any other type.
          const std::string answer = live().cast<py::bytes>();
          if (answer.size() != sizeof(event.values)) {
            throw py::value_error("_tap_input: live() must give " + std::to_string(sizeof(event.values)) +
                                  " bytes, got " + std::to_string(answer.size()));
          }
          std::memcpy(event.values.data(), answer.data(), answer.size());
          tap->input(event);
        }
        // The caller gets the 24 value bytes whether a replay served them or live() gave them.
        return eventValueBytes(event);
      },
      py::arg("call"), py::arg("port"), py::arg("arguments"), py::arg("live"),
      "Show an input read outside the hal (a calibration set) to the replay of the current platform, else the "
      "running recording: the answer's 24 value bytes, served by a replay or given by live() (which returns them); "
      "None when neither runs, and then live() is not called.");
  m.def(
      "_tap_output",
      [](std::uint8_t call, std::uint8_t port, const py::bytes& payload) {
        const std::string_view bytes = payload;
        HalEvent event;
        if (bytes.size() != sizeof(event.values)) {
          throw py::value_error("_tap_output: payload must be " + std::to_string(sizeof(event.values)) +
                                " bytes, got " + std::to_string(bytes.size()));
        }
        // Unlike _tap_input, the call kind is not checked against isInput here.
        const TapUse use(libtrq::hal::mock::currentPlatformHandle);
        HalTap* tap = use.tap();
        if (tap == nullptr) {
          // With no tap the output goes through, so True is returned.
          return true;
        }
        event.call = static_cast<HalCall>(call);
        event.port = port;
        std::memcpy(event.values.data(), bytes.data(), bytes.size());
        // The tap decides: a replay can return False to keep the output from the robot.
        return tap->output(event);
      },
      py::arg("call"), py::arg("port"), py::arg("payload"),
      "Show an output made outside the hal (an observation) to the replay of the current platform, else the "
      "running recording; False when a replay keeps it from the robot.");
}
