#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "libtrq/localization/localization.hpp"

namespace py = pybind11;

namespace libtrq::localization::python {

namespace {

constexpr const char* kTickFailureContext = "kestrix.localization.Localization tick (odometry get_pose)";

// Runs on the ticking thread (the worker, or a caller of tick() without the interpreter
// lock): the failure is reported through sys.unraisablehook, the standard outlet for errors
// that no Python caller can receive, as the Python exception pybind11 would raise for it (a
// failed Python get_pose as itself, a non-finite reading as ValueError, bad_alloc as
// MemoryError).
void reportTickFailure(std::exception_ptr failure) {
  py::gil_scoped_acquire gil;
  py::detail::translate_exception(std::move(failure));
  PyErr_WriteUnraisable(py::str(kTickFailureContext).ptr());
}

// Ctrl-C (KeyboardInterrupt) or sys.exit (SystemExit) inside a Python odometry read during
// tick() stops the program that called tick(), rather than being reported and swallowed.
bool isInterruption(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (py::error_already_set& error) {
    py::gil_scoped_acquire gil;
    return error.matches(PyExc_KeyboardInterrupt) || error.matches(PyExc_SystemExit);
  } catch (...) {
    return false;
  }
}

// The destructor joins the worker, which may be waiting for the interpreter lock inside a
// Python odometry: never join while holding it.
struct DestroyWithoutInterpreterLock {
  void operator()(Localization* service) const {
    if (PyGILState_Check() != 0) {
      py::gil_scoped_release release;
      delete service;
    } else {
      delete service;
    }
  }
};

// How long interpreter exit waits for the workers of live services before it leaves a stuck
// one behind: a tick is milliseconds, a sleeping worker wakes at once.
constexpr auto kExitGrace = std::chrono::seconds(2);

// Services are stopped at interpreter exit, before modules are torn down, so that no worker
// calls into a Python odometry during finalisation. A worker whose odometry never returns is
// left behind with a word on stderr instead of holding the process forever.
class LiveServices {
 public:
  void add(const std::shared_ptr<Localization>& service, std::string description) {
    std::lock_guard lock(mutex_);
    std::erase_if(services_, [](const Entry& entry) { return entry.service.expired(); });
    services_.push_back({service, std::move(description)});
  }

  void stopAll() {
    std::vector<std::pair<std::shared_ptr<Localization>, std::string>> alive;
    {
      std::lock_guard lock(mutex_);
      for (const auto& entry : services_) {
        if (auto service = entry.service.lock()) {
          alive.emplace_back(std::move(service), entry.description);
        }
      }
    }
    std::vector<std::string> stuck;
    {
      py::gil_scoped_release release;
      const auto deadline = std::chrono::steady_clock::now() + kExitGrace;
      for (const auto& [service, description] : alive) {
        if (!service->stop_before(deadline)) {
          stuck.push_back(description);
        }
      }
    }
    for (const auto& description : stuck) {
      std::ostringstream text;
      text << "kestrix.localization: " << description << " did not stop within "
           << std::chrono::duration<double>(kExitGrace).count()
           << " s at interpreter exit: its odometry's get_pose has not returned; exiting without waiting for it\n";
      PySys_FormatStderr("%s", text.str().c_str());
    }
  }

 private:
  struct Entry {
    std::weak_ptr<Localization> service;
    std::string description;
  };
  std::mutex mutex_;
  std::vector<Entry> services_;
};

LiveServices& liveServices() {
  static auto* services = new LiveServices();  // outlives every static destructor
  return *services;
}

// What a service polls, to name it in messages: "polling odometry pkg.Type".
std::string describeOdometry(const std::shared_ptr<odometry::IOdometry>& odometry) {
  if (!odometry) {
    return "without odometry";
  }
  const py::object type = py::type::of(py::cast(odometry));
  return "polling odometry " + py::str(type.attr("__module__")).cast<std::string>() + "." +
         py::str(type.attr("__qualname__")).cast<std::string>();
}

std::shared_ptr<Localization> makeService(std::shared_ptr<odometry::IOdometry> odometry,
                                          const LocalizationConfig& config, const py::object& table_map,
                                          bool autostart) {
  std::optional<map::WorldMap> map_copy;
  if (!table_map.is_none()) {
    map_copy = table_map.cast<map::WorldMap>();
  }
  const std::string polled = describeOdometry(odometry);
  std::shared_ptr<Localization> service;
  {
    py::gil_scoped_release release;
    service.reset(new Localization(std::move(odometry), config, std::move(map_copy), &reportTickFailure, autostart,
                                   &isInterruption),
                  DestroyWithoutInterpreterLock{});
  }
  std::ostringstream description;
  description << "the Localization service at " << static_cast<const void*>(service.get()) << " " << polled;
  liveServices().add(service, description.str());
  return service;
}

// Copies the cloud (or an even selection of at most max_count particles) without the interpreter
// lock (the lock holder may be a Python odometry), then builds the array with it.
py::array_t<double> particleArray(const Localization& service, std::optional<std::int64_t> max_count) {
  if (max_count && *max_count < 1) {
    throw py::value_error("particles: max_count must be at least 1, got " + std::to_string(*max_count));
  }
  std::vector<Particle> cloud;
  {
    py::gil_scoped_release release;
    cloud = max_count ? service.particles(static_cast<std::size_t>(*max_count)) : service.particles();
  }
  py::array_t<double> array({static_cast<py::ssize_t>(cloud.size()), py::ssize_t{4}});
  auto rows = array.mutable_unchecked<2>();
  for (py::ssize_t i = 0; i < rows.shape(0); ++i) {
    const Particle& particle = cloud[static_cast<std::size_t>(i)];
    rows(i, 0) = particle.pose.x;
    rows(i, 1) = particle.pose.y;
    rows(i, 2) = particle.pose.heading;
    rows(i, 3) = particle.weight;
  }
  return array;
}

// A summary of a running object; reading it takes the service lock like get_pose does.
std::string serviceRepr(const Localization& service) {
  foundation::Pose pose;
  std::size_t particle_count = 0;
  {
    py::gil_scoped_release release;
    pose = service.get_pose();
    particle_count = service.particles().size();
  }
  return std::string("<Localization ") + (service.is_running() ? "running" : "stopped") +
         " pose=" + py::repr(py::cast(pose)).cast<std::string>() + " particles=" + std::to_string(particle_count) + ">";
}

py::array_t<double> covarianceArray(const Confidence& c) {
  py::array_t<double> array({py::ssize_t{3}, py::ssize_t{3}});
  auto cells = array.mutable_unchecked<2>();
  for (py::ssize_t i = 0; i < 3; ++i) {
    for (py::ssize_t j = 0; j < 3; ++j) {
      cells(i, j) = c.covariance[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    }
  }
  return array;
}

void defineConfidence(py::handle scope) {
  py::classh<Confidence>(
      scope, "Confidence",
      "How sure the service is, at one moment: the estimate, the cloud's weighted covariance, its effective sample "
      "size and the converged / lost verdicts.")
      .def(py::init<>(), "An empty cloud's confidence; Localization.confidence() gives the real one.")
      .def_readonly("estimate", &Confidence::estimate, "The pose estimate (m, rad), as get_pose() gives it.")
      .def_property_readonly("covariance", &covarianceArray,
                             "Weighted covariance of (x, y, heading) over the cloud as a (3, 3) float64 array (m^2, "
                             "m rad, rad^2); headings enter as their deviation from the circular mean, wrapped into "
                             "[-pi, pi).")
      .def_readonly("effective_sample_size", &Confidence::effective_sample_size,
                    "1 / sum of squared normalised weights: from 1 (one particle carries all) to the cloud size.")
      .def_readonly("particle_count", &Confidence::particle_count, "Particles in the cloud.")
      .def_readonly("converged", &Confidence::converged,
                    "Position spread sqrt(var_x + var_y) <= 0.05 m and heading spread <= 5 degrees.")
      .def_readonly("lost", &Confidence::lost,
                    "Position spread > 0.5 m, heading spread > 45 degrees, or recovery redrawing half the cloud or "
                    "more.")
      .def_readonly("recovery_share", &Confidence::recovery_share,
                    "Share of the cloud the last observation redrew by recovery, max(0, 1 - w_fast / (0.6 w_slow)).")
      .def("__repr__", [](const Confidence& c) {
        std::ostringstream text;
        text << "<Confidence converged=" << (c.converged ? "True" : "False") << " lost=" << (c.lost ? "True" : "False")
             << " effective_sample_size=" << c.effective_sample_size << " particle_count=" << c.particle_count << ">";
        return text.str();
      });
}

}  // namespace

void defineService(py::module_& m) {
  auto service = py::classh<Localization>(
      m, "Localization",
      "Thread-safe particle-filter localization service.\n\nOwns a background thread that polls the supplied "
      "IOdometry at a fixed rate and propagates a particle cloud from the per-tick odometry delta. ``observe()`` "
      "injects sigma-weighted absolute pose observations for resync sites. The constructor calls ``start()``; the "
      "destructor calls ``stop()`` and joins the worker thread.");
  defineConfidence(service);
  service.def(py::init(&makeService), py::arg("odometry"), py::arg("config") = LocalizationConfig{},
           py::arg("table_map") = py::none(), py::kw_only(), py::arg("autostart") = true,
           "``autostart=False`` builds the service without starting its worker: step it with ``tick()`` "
           "(simulated time), or call ``start()`` later.")
      // get_pose and observe wait for the service lock without the interpreter lock: the lock
      // holder may be inside a Python odometry that needs the interpreter lock to finish.
      .def(
          "get_pose",
          [](const Localization& service) {
            py::gil_scoped_release release;
            return service.get_pose();
          },
          "Snapshot of the current world pose. Thread-safe.")
      .def("particles", &particleArray, py::arg("max_count") = py::none(),
           "Snapshot of the particle cloud as an (N, 4) float64 array: x (m), y (m), heading (rad), weight. "
           "Empty (0 rows) until the cloud is first seeded. Thread-safe. With max_count, at most that many rows: "
           "every ceil(N / max_count)-th particle from the first, weights as they are.")
      .def(
          "observe",
          [](Localization& service, const Observation& observation) {
            const Observation copy = observation;
            py::gil_scoped_release release;
            service.observe(copy);
          },
          py::arg("observation"), "Apply a sigma-weighted pose observation. Infinite-sigma axes are left untouched.")
      .def("start", &Localization::start, py::call_guard<py::gil_scoped_release>(),
           "Idempotent. The constructor already calls this; tests may re-call.")
      .def("stop", &Localization::stop, py::call_guard<py::gil_scoped_release>(),
           "Idempotent. Joins the worker thread. The destructor also calls this.")
      .def("tick", &Localization::tick, py::call_guard<py::gil_scoped_release>(),
           "Run one iteration of the worker's loop on the calling thread: read the odometry (m, rad), then seed "
           "the cloud, re-reference after a reset or jump, or predict by the delta. A failed tick (a raising "
           "odometry, a non-finite reading, a cloud too large for memory) is counted and reported through "
           "sys.unraisablehook, as on the worker; the service keeps working. KeyboardInterrupt and SystemExit raised "
           "inside a Python odometry's get_pose propagate from tick() instead. "
           "Raises RuntimeError while the worker runs (two tick sources would interleave) and when called from "
           "inside a tick's own odometry read. Does nothing without an odometry.")
      .def("__repr__", &serviceRepr)
      .def("__enter__", [](const py::object& self) { return self; })
      .def(
          "__exit__",
          [](Localization& service, const py::object&, const py::object&, const py::object&) {
            py::gil_scoped_release release;
            service.stop();
          },
          py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
          "Stop the service (joins the worker thread); exceptions propagate.")
      .def(
          "relocalize",
          [](Localization& service, const std::optional<std::string>& zone) {
            py::gil_scoped_release release;
            if (zone) {
              service.relocalize(*zone);
            } else {
              service.relocalize();
            }
          },
          py::arg("zone") = py::none(),
          "Forget where the robot is: redraw the cloud over the start zones (or the named one), or over the free "
          "area of the table map when there are none; for a program that knows the robot was moved. Raises "
          "ValueError for an unknown zone and RuntimeError when there is nowhere to draw from.")
      .def(
          "confidence",
          [](const Localization& service) {
            py::gil_scoped_release release;
            return service.confidence();
          },
          "The estimate with the cloud's covariance, effective sample size and converged / lost verdicts. "
          "Thread-safe.");

  py::module_::import("atexit").attr("register")(py::cpp_function([] { liveServices().stopAll(); }));
}

}  // namespace libtrq::localization::python
