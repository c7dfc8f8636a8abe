/*
 * Exposes the localization records to Python as value types whose repr reads back as a constructor
 * call. RecordFields tables list each record's fields in constructor order and drive repr,
 * equality and pickling. The configuration splits into nine base fields and the later options: the
 * repr names only options that differ from their defaults, while the state and equality carry all
 * of them. Observation's measurement lists hand out elements that alias the stored vectors, and
 * replacing a list moves the old storage into an owner that those elements keep alive.
 * defineRecords registers each type before the types whose constructors take it.
 */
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
using RangeMeasurement = Observation::RangeMeasurement;

// The sensor and sigma read back as the tuples their getters return.
std::string sensorText(const map::SensorOffset& sensor) {
  // Forward first, then strafe, the pair order sensorFromPython accepts, so the text evaluates
  // back to the same offset.
  return "(" + kestrix::bindings::float32Text(sensor.forward_cm) + ", " +
         kestrix::bindings::float32Text(sensor.strafe_cm) + ")";
}

// Python's own tuple repr writes each double in its shortest round-trip form, e.g. (0.001, 0.001,
// 0.001).
std::string sigmaText(const std::array<double, 3>& sigma) {
  return py::repr(py::make_tuple(sigma[0], sigma[1], sigma[2])).cast<std::string>();
}

// Each table lists its fields in the order of the matching Python constructor's arguments; the
// sensor and sigma entries use the text functions above for their repr.
const RecordFields kMeasurementFields{"SurfaceMeasurement", field("kind", &SurfaceMeasurement::kind),
                                      field("sensor", &SurfaceMeasurement::sensor, &sensorText),
                                      field("detected", &SurfaceMeasurement::detected),
                                      field("sigma_cm", &SurfaceMeasurement::sigma_cm)};
const RecordFields kRangeFields{"RangeMeasurement", field("sensor", &RangeMeasurement::sensor, &sensorText),
                                field("mount_angle_rad", &RangeMeasurement::mount_angle_rad),
                                field("range_cm", &RangeMeasurement::range_cm),
                                field("max_range_cm", &RangeMeasurement::max_range_cm)};
// Only defineValueSemantics uses this table; the Observation repr comes from observationRepr
// instead.
const RecordFields kObservationFields{"Observation", field("pose", &Observation::pose),
                                      field("sigma", &Observation::sigma, &sigmaText),
                                      field("surface_measurements", &Observation::surface_measurements),
                                      field("range_measurements", &Observation::range_measurements)};
const RecordFields kZoneFields{"StartZone",
                               field("name", &StartZone::name),
                               field("x_min_m", &StartZone::x_min_m),
                               field("y_min_m", &StartZone::y_min_m),
                               field("x_max_m", &StartZone::x_max_m),
                               field("y_max_m", &StartZone::y_max_m),
                               field("heading_min_rad", &StartZone::heading_min_rad),
                               field("heading_max_rad", &StartZone::heading_max_rad)};
// The nine base fields, in this order; configFromState's kBase counts them and splits the pickled
// state at that point.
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
// The options after rng_seed: in the pickled state and equality, and in the repr when they
// differ from their defaults (so a default configuration reads as it always has).
const RecordFields kOptionFields{
    "LocalizationConfig",
    field("heading_aware_motion", &LocalizationConfig::heading_aware_motion),
    field("global_start", &LocalizationConfig::global_start),
    field("start_zones", &LocalizationConfig::start_zones),
    field("recovery_alpha_slow", &LocalizationConfig::recovery_alpha_slow),
    field("recovery_alpha_fast", &LocalizationConfig::recovery_alpha_fast),
    field("kld_min_particles", &LocalizationConfig::kld_min_particles),
    field("kld_max_particles", &LocalizationConfig::kld_max_particles),
    field("kld_epsilon", &LocalizationConfig::kld_epsilon),
    field("kld_z", &LocalizationConfig::kld_z),
    field("kld_bin_size_m", &LocalizationConfig::kld_bin_size_m),
    field("kld_bin_heading_rad", &LocalizationConfig::kld_bin_heading_rad),
    field("range_noise_cm", &LocalizationConfig::range_noise_cm),
    field("range_random_share", &LocalizationConfig::range_random_share),
    field("fast_mode", &LocalizationConfig::fast_mode),
    field("fast_mode_threads", &LocalizationConfig::fast_mode_threads)};
// Holds the same names in the same order as kOptionFields. configRepr pairs them by index with its
// state tuple, and configFromState sizes the expected state by this array's length (9 + 15 = 24).
constexpr const char* kOptionNames[] = {"heading_aware_motion", "global_start", "start_zones", "recovery_alpha_slow",
                                        "recovery_alpha_fast", "kld_min_particles", "kld_max_particles",
                                        "kld_epsilon", "kld_z", "kld_bin_size_m", "kld_bin_heading_rad",
                                        "range_noise_cm", "range_random_share", "fast_mode", "fast_mode_threads"};

// Builds the base repr, reopens it and appends name=value for each option whose repr differs from
// a default configuration's. For example, global_start=True makes the text end in ',
// global_start=True)'. With every option at its default, the text is the base repr alone.
std::string configRepr(const LocalizationConfig& config) {
  std::string text = kConfigFields.repr(config);
  // Relies on the base repr ending in its closing parenthesis; the loop adds the options before it
  // is put back.
  text.pop_back();  // the closing parenthesis
  const py::tuple options = kOptionFields.state(config);
  // The defaults come from a freshly constructed config, so the repr follows any change to the C++
  // defaults.
  const py::tuple defaults = kOptionFields.state(LocalizationConfig{});
  for (std::size_t i = 0; i < options.size(); ++i) {
    // Compared as text, so that -0.0 (equal to the default 0.0) is still written and reads back.
    const std::string option = py::repr(options[i]).cast<std::string>();
    // An empty start_zones matches the default's repr; any zone makes the list differ, and the
    // whole list is written.
    if (option != py::repr(defaults[i]).cast<std::string>()) {
      text += std::string(", ") + kOptionNames[i] + "=" + option;
    }
  }
  return text + ")";
}

// Base values then options, 24 in all. The same tuple feeds pickling and __eq__, so equality
// compares every field, including options the repr leaves out.
kestrix::bindings::RecordState configState(const LocalizationConfig& config) {
  return py::tuple(kConfigFields.state(config) + kOptionFields.state(config));
}

// The inverse of configState: checks the length, then reads the two halves separately.
LocalizationConfig configFromState(const kestrix::bindings::RecordState& state) {
  constexpr std::size_t kBase = 9;
  // Any other count, such as a nine-value state, raises ValueError before anything is read.
  if (state.size() != kBase + std::size(kOptionNames)) {
    throw py::value_error("LocalizationConfig: pickled state has " + std::to_string(state.size()) +
                          " values, expected " + std::to_string(kBase + std::size(kOptionNames)));
  }
  // Each half is read into its own config. Only the first nine values come through base; the
  // options are then copied over from the second config, whose base fields are dropped.
  LocalizationConfig base = kConfigFields.fromState(py::tuple(state[py::slice(0, kBase, 1)]));
  const LocalizationConfig options = kOptionFields.fromState(py::tuple(state[py::slice(kBase, state.size(), 1)]));
  // Every option must be copied here; one left out would keep the value base got from fromState
  // rather than the pickled one.
  base.heading_aware_motion = options.heading_aware_motion;
  base.global_start = options.global_start;
  base.start_zones = options.start_zones;
  base.recovery_alpha_slow = options.recovery_alpha_slow;
  base.recovery_alpha_fast = options.recovery_alpha_fast;
  base.kld_min_particles = options.kld_min_particles;
  base.kld_max_particles = options.kld_max_particles;
  base.kld_epsilon = options.kld_epsilon;
  base.kld_z = options.kld_z;
  base.kld_bin_size_m = options.kld_bin_size_m;
  base.kld_bin_heading_rad = options.kld_bin_heading_rad;
  base.range_noise_cm = options.range_noise_cm;
  base.range_random_share = options.range_random_share;
  base.fast_mode = options.fast_mode;
  base.fast_mode_threads = options.fast_mode_threads;
  return base;
}

// The measurements are named only when there are any, so an observation without them reads
// as it always has; either form is a constructor call that gives back an equal observation.
std::string observationRepr(const Observation& o) {
  // The pose is written with the Python Pose type's own repr, and each measurement list with its
  // elements' reprs from kMeasurementFields and kRangeFields.
  std::string text =
      "Observation(pose=" + py::repr(py::cast(o.pose)).cast<std::string>() + ", sigma=" + sigmaText(o.sigma);
  if (!o.surface_measurements.empty()) {
    text += ", surface_measurements=" + py::repr(py::cast(o.surface_measurements)).cast<std::string>();
  }
  if (!o.range_measurements.empty()) {
    text += ", range_measurements=" + py::repr(py::cast(o.range_measurements)).cast<std::string>();
  }
  return text + ")";
}

// Registered before SurfaceMeasurement, whose kind field and constructor use it.
void defineSurfaceKind(py::module_& m) {
  py::enum_<SurfaceKind>(m, "SurfaceKind").value("LINE", SurfaceKind::LINE).value("WALL", SurfaceKind::WALL);
}

void defineSurfaceMeasurement(py::module_& m) {
  // sensor is read back as a fresh (forward_cm, strafe_cm) tuple and set through sensorFromPython.
  // forward_cm and strafe_cm are read-only, so the offset changes only by assigning sensor as a
  // whole.
  auto measurement = py::classh<SurfaceMeasurement>(m, "SurfaceMeasurement",
                                 "Map-projected boolean sensor observation used as a soft particle likelihood.")
      .def(py::init<>())
      .def(py::init([](SurfaceKind kind, const py::object& sensor, bool detected, double sigma_cm) {
             // Aggregate order is kind, sensor, detected, sigma_cm, as in the C++ struct; sigma_cm
             // is stored as given, with no floor applied here.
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
  // The repr writes the four fields in constructor order, so it evaluates back to an equal
  // measurement.
  kMeasurementFields.defineRepr(measurement);
  kMeasurementFields.defineValueSemantics(measurement);
}

// Elements refer to the stored measurements and keep the observation alive.
template <class Measurement>
py::typing::List<Measurement> storedMeasurements(const py::object& self, std::vector<Measurement> Observation::*member) {
  // self is taken as a Python object so that it can be the parent of each element.
  auto& observation = self.cast<Observation&>();
  // A fresh Python list on each read; the list itself is not stored, and only its elements alias
  // the vector.
  py::typing::List<Measurement> elements;
  for (Measurement& measurement : observation.*member) {
    // reference_internal wraps the stored measurement itself, not a copy, and ties it to self.
    // Writing element.detected therefore changes the observation, and the observation stays alive
    // while any element does.
    elements.append(py::cast(&measurement, py::return_value_policy::reference_internal, self));
  }
  return elements;
}

// Replaces the stored measurements. Elements read earlier point into the old storage: when
// some are still alive, that storage moves (its elements stay where they are) into an owner
// which those elements keep alive. They stay valid, no longer bound to the observation.
template <class Measurement>
void replaceMeasurements(Observation& observation, std::vector<Measurement> Observation::*member,
                         std::vector<Measurement> replacement) {
  // The old vector is moved out whole; a std::vector move keeps its buffer, so the elements Python
  // already wraps keep their addresses.
  std::vector<Measurement> previous = std::exchange(observation.*member, std::move(replacement));
  const py::detail::type_info* type = py::detail::get_type_info(typeid(Measurement));
  std::vector<py::handle> live_elements;
  for (Measurement& measurement : previous) {
    // get_object_handle finds the Python object, if any, registered for this address and type;
    // only measurements handed out earlier and still alive have one.
    if (const py::handle element = py::detail::get_object_handle(&measurement, type)) {
      live_elements.push_back(element);
    }
  }
  // With no live element, the old storage is destroyed when previous goes out of scope.
  if (live_elements.empty()) {
    return;
  }
  // Moving into the heap vector again keeps the same buffer; the capsule owns that vector and
  // deletes it when the capsule itself is released.
  const py::capsule storage(new std::vector<Measurement>(std::move(previous)), [](void* retired) {
    delete static_cast<std::vector<Measurement>*>(retired);
  });
  // Each live element keeps the capsule alive, so the retired storage lasts until the last of
  // those elements is collected.
  for (const py::handle element : live_elements) {
    py::detail::keep_alive_impl(element, storage);
  }
}

// Replaces def_readwrite with a getter that aliases the storage and a setter that swaps it. The
// setter takes the list by value, converted from a Python sequence of measurements.
template <class Measurement>
void defineMeasurementList(py::class_<Observation, py::smart_holder>& observation, const char* name,
                           std::vector<Measurement> Observation::*member) {
  observation.def_property(
      name, [member](const py::object& self) { return storedMeasurements(self, member); },
      [member](Observation& o, std::vector<Measurement> replacement) {
        replaceMeasurements(o, member, std::move(replacement));
      });
}

// Defined in the scope it is given; defineObservation passes the Observation class, so Python sees
// it as Observation.RangeMeasurement.
void defineRangeMeasurement(py::handle scope) {
  auto measurement = py::classh<RangeMeasurement>(
      scope, "RangeMeasurement",
      "A distance sensor's range reading (cm), scored against a ray cast into the table map for each particle.")
      .def(py::init<>())
      .def(py::init([](const py::object& sensor, float mount_angle_rad, float range_cm, float max_range_cm) {
             // The readings are single precision: Python floats are rounded to float32 on the way
             // in.
             return RangeMeasurement{sensorFromPython(sensor), mount_angle_rad, range_cm, max_range_cm};
           }),
           py::arg("sensor"), py::arg("mount_angle_rad") = 0.0F, py::arg("range_cm") = 0.0F,
           py::arg("max_range_cm") = 100.0F,
           "``sensor``: mounting offset (forward_cm, strafe_cm); ``mount_angle_rad``: ray direction from the "
           "robot heading; ``range_cm``: the reading, ``max_range_cm`` or more meaning nothing within range.")
      .def_property(
          "sensor", [](const RangeMeasurement& s) { return py::make_tuple(s.sensor.forward_cm, s.sensor.strafe_cm); },
          [](RangeMeasurement& s, const py::object& sensor) { s.sensor = sensorFromPython(sensor); })
      .def_readwrite("mount_angle_rad", &RangeMeasurement::mount_angle_rad)
      .def_readwrite("range_cm", &RangeMeasurement::range_cm)
      .def_readwrite("max_range_cm", &RangeMeasurement::max_range_cm);
  // As for SurfaceMeasurement: the repr follows constructor order with sensor as a tuple, and the
  // value behaviour comes from the same table.
  kRangeFields.defineRepr(measurement);
  kRangeFields.defineValueSemantics(measurement);
}

void defineObservation(py::module_& m) {
  auto observation = py::classh<Observation>(m, "Observation",
                          "Soft-snap observation pushed by Resync-Steps.\n\nsigma is the per-axis (x, y, theta) "
                          "measurement standard deviation. An axis with infinite sigma is left untouched.");
  // Nested before the constructor below, which takes a list of it.
  defineRangeMeasurement(observation);
  observation.def(py::init<>())
      .def(py::init([](const foundation::Pose& pose, const py::object& sigma,
                       std::vector<SurfaceMeasurement> surface_measurements,
                       std::vector<Observation::RangeMeasurement> range_measurements) {
             // The measurements are moved in; the lists are converted copies of what Python
             // passed, not aliases of it.
             return Observation{pose, sigmaFromPython(sigma), std::move(surface_measurements),
                                std::move(range_measurements)};
           }),
           py::arg("pose"), py::arg("sigma") = py::make_tuple(0.001, 0.001, 0.001),
           py::arg_v("surface_measurements", std::vector<SurfaceMeasurement>{}, "()"),
           py::arg_v("range_measurements", std::vector<Observation::RangeMeasurement>{}, "()"),
           "Construct an Observation. ``sigma`` accepts any 3-element sequence (list, tuple, numpy array). "
           "Use ``math.inf`` on an axis to leave it untouched.")
      .def_readwrite("pose", &Observation::pose)
      .def_property(
          "sigma", [](const Observation& o) { return py::make_tuple(o.sigma[0], o.sigma[1], o.sigma[2]); },
          [](Observation& o, const py::object& sigma) { o.sigma = sigmaFromPython(sigma); })
      .def("__repr__", &observationRepr);
  // Element reads alias the storage: o.surface_measurements[0].detected = False changes o.
  // Assigning a new list replaces the whole vector.
  defineMeasurementList(observation, "surface_measurements", &Observation::surface_measurements);
  defineMeasurementList(observation, "range_measurements", &Observation::range_measurements);
  // Equality and the rest of the value behaviour come from kObservationFields; __repr__ was
  // already set above to observationRepr.
  kObservationFields.defineValueSemantics(observation);
}

// Nested in the scope it is given, which is LocalizationConfig in defineConfig. The heading
// defaults come from StartZone{}, so Python and C++ share the same -pi and pi.
void defineStartZone(py::handle scope) {
  auto zone = py::classh<StartZone>(
      scope, "StartZone",
      "A named box of the table (m) where the robot may be, with its heading range (rad; -pi..pi: any heading). "
      "Global starts, relocalize() and recovery draw particles over the free part of the start zones.")
      .def(py::init<>())
      .def(py::init([](std::string name, double x_min_m, double y_min_m, double x_max_m, double y_max_m,
                       double heading_min_rad, double heading_max_rad) {
             // The box and headings are stored as given; this constructor does not check them.
             return StartZone{std::move(name), x_min_m, y_min_m, x_max_m, y_max_m, heading_min_rad, heading_max_rad};
           }),
           py::arg("name"), py::arg("x_min_m"), py::arg("y_min_m"), py::arg("x_max_m"), py::arg("y_max_m"),
           py::arg("heading_min_rad") = StartZone{}.heading_min_rad,
           py::arg("heading_max_rad") = StartZone{}.heading_max_rad)
      .def_readwrite("name", &StartZone::name)
      .def_readwrite("x_min_m", &StartZone::x_min_m)
      .def_readwrite("y_min_m", &StartZone::y_min_m)
      .def_readwrite("x_max_m", &StartZone::x_max_m)
      .def_readwrite("y_max_m", &StartZone::y_max_m)
      .def_readwrite("heading_min_rad", &StartZone::heading_min_rad)
      .def_readwrite("heading_max_rad", &StartZone::heading_max_rad);
  // The repr and value behaviour come from kZoneFields, in constructor order.
  kZoneFields.defineRepr(zone);
  kZoneFields.defineValueSemantics(zone);
}

// One default-constructed config supplies every keyword default, so the Python defaults follow the
// C++ ones. The nine base settings may be passed positionally, while the options after py::kw_only
// are keyword-only.
void defineConfig(py::module_& m) {
  using C = LocalizationConfig;
  const C defaults;
  auto config = py::classh<C>(m, "LocalizationConfig", "Configuration for the Localization background tick loop and particle filter.");
  // StartZone is registered inside the config class before the constructor that takes a list of
  // it.
  defineStartZone(config);
  config.def(py::init<>())
      .def(py::init([](std::int32_t tick_period_ms, std::int32_t particle_count, double process_translation_noise_m,
                       double process_translation_noise_per_m, double process_heading_noise_rad,
                       double process_heading_noise_per_rad, double observation_injection_ratio,
                       double resample_effective_sample_ratio, std::uint32_t rng_seed, bool heading_aware_motion,
                       bool global_start, std::vector<StartZone> start_zones, double recovery_alpha_slow,
                       double recovery_alpha_fast, std::int32_t kld_min_particles, std::int32_t kld_max_particles,
                       double kld_epsilon, double kld_z, double kld_bin_size_m, double kld_bin_heading_rad,
                       double range_noise_cm, double range_random_share, bool fast_mode,
                       std::int32_t fast_mode_threads) {
             // Starts from a default config and sets all 24 fields from the arguments.
             C c;
             c.tick_period_ms = tick_period_ms;
             c.particle_count = particle_count;
             c.process_translation_noise_m = process_translation_noise_m;
             c.process_translation_noise_per_m = process_translation_noise_per_m;
             c.process_heading_noise_rad = process_heading_noise_rad;
             c.process_heading_noise_per_rad = process_heading_noise_per_rad;
             c.observation_injection_ratio = observation_injection_ratio;
             c.resample_effective_sample_ratio = resample_effective_sample_ratio;
             c.rng_seed = rng_seed;
             c.heading_aware_motion = heading_aware_motion;
             c.global_start = global_start;
             c.start_zones = std::move(start_zones);
             c.recovery_alpha_slow = recovery_alpha_slow;
             c.recovery_alpha_fast = recovery_alpha_fast;
             c.kld_min_particles = kld_min_particles;
             c.kld_max_particles = kld_max_particles;
             c.kld_epsilon = kld_epsilon;
             c.kld_z = kld_z;
             c.kld_bin_size_m = kld_bin_size_m;
             c.kld_bin_heading_rad = kld_bin_heading_rad;
             c.range_noise_cm = range_noise_cm;
             c.range_random_share = range_random_share;
             c.fast_mode = fast_mode;
             c.fast_mode_threads = fast_mode_threads;
             return c;
           }),
           py::arg("tick_period_ms") = defaults.tick_period_ms, py::arg("particle_count") = defaults.particle_count,
           py::arg("process_translation_noise_m") = defaults.process_translation_noise_m,
           py::arg("process_translation_noise_per_m") = defaults.process_translation_noise_per_m,
           py::arg("process_heading_noise_rad") = defaults.process_heading_noise_rad,
           py::arg("process_heading_noise_per_rad") = defaults.process_heading_noise_per_rad,
           py::arg("observation_injection_ratio") = defaults.observation_injection_ratio,
           py::arg("resample_effective_sample_ratio") = defaults.resample_effective_sample_ratio,
           py::arg("rng_seed") = defaults.rng_seed, py::kw_only(),
           py::arg("heading_aware_motion") = defaults.heading_aware_motion,
           py::arg("global_start") = defaults.global_start, py::arg("start_zones") = defaults.start_zones,
           py::arg("recovery_alpha_slow") = defaults.recovery_alpha_slow,
           py::arg("recovery_alpha_fast") = defaults.recovery_alpha_fast,
           py::arg("kld_min_particles") = defaults.kld_min_particles,
           py::arg("kld_max_particles") = defaults.kld_max_particles, py::arg("kld_epsilon") = defaults.kld_epsilon,
           py::arg("kld_z") = defaults.kld_z, py::arg("kld_bin_size_m") = defaults.kld_bin_size_m,
           py::arg("kld_bin_heading_rad") = defaults.kld_bin_heading_rad,
           py::arg("range_noise_cm") = defaults.range_noise_cm,
           py::arg("range_random_share") = defaults.range_random_share, py::arg("fast_mode") = defaults.fast_mode,
           py::arg("fast_mode_threads") = defaults.fast_mode_threads)
      .def_readwrite("tick_period_ms", &C::tick_period_ms,
                     "Background tick period in milliseconds (default 10 = 100 Hz).")
      .def_readwrite("particle_count", &C::particle_count)
      .def_readwrite("process_translation_noise_m", &C::process_translation_noise_m)
      .def_readwrite("process_translation_noise_per_m", &C::process_translation_noise_per_m)
      .def_readwrite("process_heading_noise_rad", &C::process_heading_noise_rad)
      .def_readwrite("process_heading_noise_per_rad", &C::process_heading_noise_per_rad)
      .def_readwrite("observation_injection_ratio", &C::observation_injection_ratio)
      .def_readwrite("resample_effective_sample_ratio", &C::resample_effective_sample_ratio)
      .def_readwrite("rng_seed", &C::rng_seed)
      .def_readwrite("heading_aware_motion", &C::heading_aware_motion,
                     "Move each particle by the odometry increment turned into its own heading frame (default "
                     "False: the increment is added in table axes).")
      .def_readwrite("global_start", &C::global_start,
                     "Draw the first cloud over the start zones, or the free area of the table map, instead of at "
                     "the first odometry reading.")
      .def_readwrite("start_zones", &C::start_zones,
                     "Where global starts, relocalize() and recovery draw particles (a list of StartZone); empty: "
                     "the free area of the whole table.")
      .def_readwrite("recovery_alpha_slow", &C::recovery_alpha_slow,
                     "Rate of the long-term likelihood average (0 < slow < fast <= 1; 0 and 0: no recovery).")
      .def_readwrite("recovery_alpha_fast", &C::recovery_alpha_fast, "Rate of the short-term likelihood average.")
      .def_readwrite("kld_min_particles", &C::kld_min_particles,
                     "Smallest cloud of the adaptive size (0 and 0: fixed particle_count).")
      .def_readwrite("kld_max_particles", &C::kld_max_particles, "Largest cloud of the adaptive size.")
      .def_readwrite("kld_epsilon", &C::kld_epsilon, "Bound on the sampling error (Kullback-Leibler distance).")
      .def_readwrite("kld_z", &C::kld_z, "Upper standard-normal quantile of 1 - delta (2.326: delta = 0.01).")
      .def_readwrite("kld_bin_size_m", &C::kld_bin_size_m, "Histogram bin edge in x and y, m.")
      .def_readwrite("kld_bin_heading_rad", &C::kld_bin_heading_rad, "Histogram bin width in heading, rad.")
      .def_readwrite("range_noise_cm", &C::range_noise_cm,
                     "Standard deviation of a range reading around the ray-cast range, cm.")
      .def_readwrite("range_random_share", &C::range_random_share,
                     "Share of range readings that are random (uniform over the sensor's range).")
      .def_readwrite("fast_mode", &C::fast_mode,
                     "For large clouds: counter-based random draws and the cloud split over threads; results do not "
                     "depend on the thread count but differ from the default mode's.")
      .def_readwrite("fast_mode_threads", &C::fast_mode_threads, "Threads sharing the cloud in fast mode, 1 to 64.");
  // The repr hides options at their defaults, but __eq__ compares configState's full 24 values.
  // Copies are plain C++ copies, and the deepcopy memo is not consulted, since a config holds no
  // Python objects.
  config.def("__repr__", &configRepr)
      .def(
          "__eq__",
          [](const C& a, const kestrix::bindings::AnyObject& other) {
            return kestrix::bindings::compareRecords(a, other, &configState);
          },
          py::arg("other"))
      .def("__copy__", [](const C& c) { return C(c); })
      .def("__deepcopy__", [](const C& c, const kestrix::bindings::DeepcopyMemo&) { return C(c); }, py::arg("memo"))
      .def(py::pickle(&configState, &configFromState));
}

}  // namespace

// Order matters: SurfaceKind comes before SurfaceMeasurement, and the measurements before
// Observation. defineConfig comes last and nests StartZone itself.
void defineRecords(py::module_& m) {
  defineSurfaceKind(m);
  defineSurfaceMeasurement(m);
  defineObservation(m);
  defineConfig(m);
}

}  // namespace libtrq::localization::python
