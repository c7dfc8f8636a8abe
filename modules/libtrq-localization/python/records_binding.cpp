#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "kestrix/bindings/value_record.hpp"
#include "libtrq/localization/records.hpp"

namespace py = pybind11;
using kestrix::bindings::field;
using kestrix::bindings::RecordFields;

namespace libtrq::localization::python {

namespace {

using SurfaceKind = Observation::SurfaceKind;
using SurfaceMeasurement = Observation::SurfaceMeasurement;

// The sensor and sigma read back as the tuples their getters return.
std::string sensorText(const map::SensorOffset& sensor) {
  return "(" + kestrix::bindings::float32Text(sensor.forward_cm) + ", " +
         kestrix::bindings::float32Text(sensor.strafe_cm) + ")";
}

std::string sigmaText(const std::array<double, 3>& sigma) {
  return py::repr(py::make_tuple(sigma[0], sigma[1], sigma[2])).cast<std::string>();
}

const RecordFields kMeasurementFields{"SurfaceMeasurement", field("kind", &SurfaceMeasurement::kind),
                                      field("sensor", &SurfaceMeasurement::sensor, &sensorText),
                                      field("detected", &SurfaceMeasurement::detected),
                                      field("sigma_cm", &SurfaceMeasurement::sigma_cm)};
const RecordFields kObservationFields{"Observation", field("pose", &Observation::pose),
                                      field("sigma", &Observation::sigma, &sigmaText),
                                      field("surface_measurements", &Observation::surface_measurements)};
const RecordFields kConfigFields{
    "LocalizationConfig",
    field("tick_period_ms", &LocalizationConfig::tick_period_ms),
    field("particle_count", &LocalizationConfig::particle_count),
    field("process_translation_noise_m", &LocalizationConfig::process_translation_noise_m),
    field("process_translation_noise_per_m", &LocalizationConfig::process_translation_noise_per_m),
    field("process_heading_noise_rad", &LocalizationConfig::process_heading_noise_rad),
    field("process_heading_noise_per_rad", &LocalizationConfig::process_heading_noise_per_rad),
    field("observation_injection_ratio", &LocalizationConfig::observation_injection_ratio),
    field("resample_effective_sample_ratio", &LocalizationConfig::resample_effective_sample_ratio),
    field("rng_seed", &LocalizationConfig::rng_seed)};

// The measurements are named only when there are any, so an observation without them reads
// as it always has; either form is a constructor call that gives back an equal observation.
std::string observationRepr(const Observation& o) {
  if (!o.surface_measurements.empty()) {
    return kObservationFields.repr(o);
  }
  return "Observation(pose=" + py::repr(py::cast(o.pose)).cast<std::string>() + ", sigma=" + sigmaText(o.sigma) +
         ")";
}

void defineSurfaceKind(py::module_& m) {
  py::enum_<SurfaceKind>(m, "SurfaceKind").value("LINE", SurfaceKind::LINE).value("WALL", SurfaceKind::WALL);
}

void defineSurfaceMeasurement(py::module_& m) {
  auto measurement = py::classh<SurfaceMeasurement>(m, "SurfaceMeasurement",
                                 "Map-projected boolean sensor observation used as a soft particle likelihood.")
      .def(py::init<>())
      .def(py::init([](SurfaceKind kind, const py::object& sensor, bool detected, double sigma_cm) {
             return SurfaceMeasurement{kind, sensorFromPython(sensor), detected, sigma_cm};
           }),
           py::arg("kind"), py::arg("sensor"), py::arg("detected") = true, py::arg("sigma_cm") = 1.0)
      .def_readwrite("kind", &SurfaceMeasurement::kind)
      .def_property(
          "sensor", [](const SurfaceMeasurement& s) { return py::make_tuple(s.sensor.forward_cm, s.sensor.strafe_cm); },
          [](SurfaceMeasurement& s, const py::object& sensor) { s.sensor = sensorFromPython(sensor); })
      .def_property_readonly("forward_cm", [](const SurfaceMeasurement& s) { return s.sensor.forward_cm; })
      .def_property_readonly("strafe_cm", [](const SurfaceMeasurement& s) { return s.sensor.strafe_cm; })
      .def_readwrite("detected", &SurfaceMeasurement::detected)
      .def_readwrite("sigma_cm", &SurfaceMeasurement::sigma_cm);
  kMeasurementFields.defineRepr(measurement);
  kMeasurementFields.defineValueSemantics(measurement);
}

// Elements refer to the stored measurements and keep the observation alive.
py::list storedMeasurements(const py::object& self) {
  auto& observation = self.cast<Observation&>();
  py::list elements;
  for (SurfaceMeasurement& measurement : observation.surface_measurements) {
    elements.append(py::cast(&measurement, py::return_value_policy::reference_internal, self));
  }
  return elements;
}

// Replaces the stored measurements. Elements read earlier point into the old storage: when
// some are still alive, that storage moves (its elements stay where they are) into an owner
// which those elements keep alive. They stay valid, no longer bound to the observation.
void replaceMeasurements(Observation& observation, std::vector<SurfaceMeasurement> replacement) {
  std::vector<SurfaceMeasurement> previous = std::exchange(observation.surface_measurements, std::move(replacement));
  const py::detail::type_info* type = py::detail::get_type_info(typeid(SurfaceMeasurement));
  std::vector<py::handle> live_elements;
  for (SurfaceMeasurement& measurement : previous) {
    if (const py::handle element = py::detail::get_object_handle(&measurement, type)) {
      live_elements.push_back(element);
    }
  }
  if (live_elements.empty()) {
    return;
  }
  const py::capsule storage(new std::vector<SurfaceMeasurement>(std::move(previous)), [](void* retired) {
    delete static_cast<std::vector<SurfaceMeasurement>*>(retired);
  });
  for (const py::handle element : live_elements) {
    py::detail::keep_alive_impl(element, storage);
  }
}

void defineObservation(py::module_& m) {
  auto observation = py::classh<Observation>(m, "Observation",
                          "Soft-snap observation pushed by Resync-Steps.\n\nsigma is the per-axis (x, y, theta) "
                          "measurement standard deviation. An axis with infinite sigma is left untouched.")
      .def(py::init<>())
      .def(py::init([](const foundation::Pose& pose, const py::object& sigma,
                       std::vector<SurfaceMeasurement> surface_measurements) {
             return Observation{pose, sigmaFromPython(sigma), std::move(surface_measurements)};
           }),
           py::arg("pose"), py::arg("sigma") = py::make_tuple(0.001, 0.001, 0.001),
           py::arg_v("surface_measurements", std::vector<SurfaceMeasurement>{}, "()"),
           "Construct an Observation. ``sigma`` accepts any 3-element sequence (list, tuple, numpy array). "
           "Use ``math.inf`` on an axis to leave it untouched.")
      .def_readwrite("pose", &Observation::pose)
      .def_property(
          "sigma", [](const Observation& o) { return py::make_tuple(o.sigma[0], o.sigma[1], o.sigma[2]); },
          [](Observation& o, const py::object& sigma) { o.sigma = sigmaFromPython(sigma); })
      .def_property("surface_measurements", &storedMeasurements, &replaceMeasurements)
      .def("__repr__", &observationRepr);
  kObservationFields.defineValueSemantics(observation);
}

void defineConfig(py::module_& m) {
  using C = LocalizationConfig;
  const C defaults;
  auto config = py::classh<C>(m, "LocalizationConfig", "Configuration for the Localization background tick loop and particle filter.")
      .def(py::init<>())
      .def(py::init([](std::int32_t tick_period_ms, std::int32_t particle_count, double process_translation_noise_m,
                       double process_translation_noise_per_m, double process_heading_noise_rad,
                       double process_heading_noise_per_rad, double observation_injection_ratio,
                       double resample_effective_sample_ratio, std::uint32_t rng_seed) {
             return C{tick_period_ms,
                      particle_count,
                      process_translation_noise_m,
                      process_translation_noise_per_m,
                      process_heading_noise_rad,
                      process_heading_noise_per_rad,
                      observation_injection_ratio,
                      resample_effective_sample_ratio,
                      rng_seed};
           }),
           py::arg("tick_period_ms") = defaults.tick_period_ms, py::arg("particle_count") = defaults.particle_count,
           py::arg("process_translation_noise_m") = defaults.process_translation_noise_m,
           py::arg("process_translation_noise_per_m") = defaults.process_translation_noise_per_m,
           py::arg("process_heading_noise_rad") = defaults.process_heading_noise_rad,
           py::arg("process_heading_noise_per_rad") = defaults.process_heading_noise_per_rad,
           py::arg("observation_injection_ratio") = defaults.observation_injection_ratio,
           py::arg("resample_effective_sample_ratio") = defaults.resample_effective_sample_ratio,
           py::arg("rng_seed") = defaults.rng_seed)
      .def_readwrite("tick_period_ms", &C::tick_period_ms,
                     "Background tick period in milliseconds (default 10 = 100 Hz).")
      .def_readwrite("particle_count", &C::particle_count)
      .def_readwrite("process_translation_noise_m", &C::process_translation_noise_m)
      .def_readwrite("process_translation_noise_per_m", &C::process_translation_noise_per_m)
      .def_readwrite("process_heading_noise_rad", &C::process_heading_noise_rad)
      .def_readwrite("process_heading_noise_per_rad", &C::process_heading_noise_per_rad)
      .def_readwrite("observation_injection_ratio", &C::observation_injection_ratio)
      .def_readwrite("resample_effective_sample_ratio", &C::resample_effective_sample_ratio)
      .def_readwrite("rng_seed", &C::rng_seed);
  kConfigFields.defineRepr(config);
  kConfigFields.defineValueSemantics(config);
}

}  // namespace

void defineRecords(py::module_& m) {
  defineSurfaceKind(m);
  defineSurfaceMeasurement(m);
  defineObservation(m);
  defineConfig(m);
}

}  // namespace libtrq::localization::python
