/*
 * Exposes the simulator's Imperfections record to Python as a read-only value type.
 * kImperfectionFields drives the keyword constructor, which calls validate(), along with the repr,
 * the value semantics and the field tuple. kFieldDocs supplies a docstring for each field by name.
 * Records never change in place: replace() and the batch helpers rebuild them through the Python
 * constructor, so every new record passes the same validation, and as_dict gives the fields by
 * name for those rebuilds and for metadata.
 */
#include <pybind11/stl.h>

#include <string>

#include "bindings.hpp"
#include "kestrix/bindings/value_record.hpp"
#include "libtrq/sim/imperfections.hpp"

namespace py = pybind11;
using kestrix::bindings::field;
using kestrix::bindings::RecordFields;

namespace libtrq::sim::python {

namespace {

using I = Imperfections;

// Each entry pairs a Python keyword with its member. as_dict relies on this list having the same
// order as kFieldDocs, because it pairs the entries of state() with kFieldDocs names by index.
const RecordFields kImperfectionFields{
    "Imperfections",
    field("motor_gain_std", &I::motor_gain_std),
    field("dead_band_percent", &I::dead_band_percent),
    field("latency_ticks", &I::latency_ticks),
    field("battery_sag_per_min", &I::battery_sag_per_min),
    field("slip_std", &I::slip_std),
    field("slip_per_accel_s2_m", &I::slip_per_accel_s2_m),
    field("odometry_scale_std", &I::odometry_scale_std),
    field("odometry_noise", &I::odometry_noise),
    field("imu_bias_std_rad_s", &I::imu_bias_std_rad_s),
    field("imu_random_walk_rad_sqrt_s", &I::imu_random_walk_rad_sqrt_s),
    field("imu_noise_rad", &I::imu_noise_rad),
    field("line_gain_std", &I::line_gain_std),
    field("line_offset_std", &I::line_offset_std),
    field("line_ambient", &I::line_ambient),
    field("line_noise_std", &I::line_noise_std),
    field("worn_tape", &I::worn_tape),
    field("distance_noise", &I::distance_noise),
    field("dropout_probability", &I::dropout_probability),
    field("spurious_probability", &I::spurious_probability),
    field("distance_latency_ticks", &I::distance_latency_ticks)};

// The name and docstring of one field. defineField looks up a field's docstring here by name.
struct FieldDoc {
  const char* name;
  const char* doc;
};

// One line per field, in constructor order: its unit and what it does. Read-only: a record changes through replace(),
// which validates like the constructor.
constexpr FieldDoc kFieldDocs[] = {
    {"motor_gain_std", "Std dev (1) of each motor port's gain around 1, drawn once per robot."},
    {"dead_band_percent", "Commands (%) with |percent| at or below this leave the motor idle; 0..100."},
    {"latency_ticks", "Ticks a motor command waits before the wheels see it; 0..1000."},
    {"battery_sag_per_min", "Fraction (1/min) of the top wheel speed lost per minute of run time; 0..1."},
    {"slip_std", "Std dev (1) of the fraction of a tick's motion lost to slip; the odometry still counts it."},
    {"slip_per_accel_s2_m", "Extra slip fraction per m/s² of body acceleration (s²/m)."},
    {"odometry_scale_std", "Std dev (1) of each wheel's distance scale error, drawn once per robot."},
    {"odometry_noise", "Std dev (1) of a tick's odometry error as a fraction of that tick's travel."},
    {"imu_bias_std_rad_s", "Std dev (rad/s) of the gyro's zero-rate bias, drawn once per robot."},
    {"imu_random_walk_rad_sqrt_s", "Random walk (rad/√s) of the IMU heading."},
    {"imu_noise_rad", "Std dev (rad) of the white noise on each IMU heading sample."},
    {"line_gain_std", "Std dev (1) of each line sensor's gain around 1, drawn once per robot."},
    {"line_offset_std", "Std dev (counts) of each line sensor's offset, drawn once per robot."},
    {"line_ambient", "Ambient light (counts) added to every line reading; may be negative."},
    {"line_noise_std", "Std dev (counts) of the read noise of each line sample."},
    {"worn_tape", "Most (1) that a worn patch of painted line brightens towards the floor; 0..1."},
    {"distance_noise", "Std dev (1) of a measured distance as a fraction of that distance."},
    {"dropout_probability", "Chance (1) that a distance sample reads 'no target'; 0..1."},
    {"spurious_probability", "Chance (1) that a distance sample reads a spurious shorter distance; 0..1."},
    {"distance_latency_ticks", "Ticks by which a distance sample lags the robot's pose; 0..1000."},
};

template <class Member>
void defineField(py::class_<I, py::smart_holder>& cls, const char* name, Member I::*member) {
  // A name missing from kFieldDocs gets an empty docstring. The scan runs over every entry, so if
  // a name appears twice the last entry wins.
  const char* doc = "";
  for (const FieldDoc& entry : kFieldDocs) {
    if (std::string(entry.name) == name) {
      doc = entry.doc;
    }
  }
  // def_readonly exposes a getter only, so Python cannot assign to a field and skip validation.
  cls.def_readonly(name, member, doc);
}

}  // namespace

void defineImperfections(py::module_& m) {
  // classh gives the smart_holder that defineField's py::class_<I, py::smart_holder> parameter
  // expects.
  auto cls = py::classh<I>(m, "Imperfections",
                           "What makes a simulated robot behave like real hardware: motor mismatch, slip, "
                           "odometry and IMU drift, sensor noise and faults. Every field at 0 (the default, "
                           "Imperfections.ideal()) switches its effect off, and a robot with an ideal record steps "
                           "bit for bit as one without. Keyword-only constructor; ValueError naming the field and "
                           "value for a negative std dev, a fraction or probability outside [0, 1], a latency above "
                           "1000 ticks or a non-finite value.");
  // The callback runs validate() on each newly built record. Calling the Python type, as replace()
  // and the batch helpers do, therefore gets these same checks.
  kImperfectionFields.defineCheckedKeywordConstructor(cls, [](const I& record) { record.validate(); });
  kImperfectionFields.defineRepr(cls);
  kImperfectionFields.defineValueSemantics(cls);
  defineField(cls, "motor_gain_std", &I::motor_gain_std);
  defineField(cls, "dead_band_percent", &I::dead_band_percent);
  defineField(cls, "latency_ticks", &I::latency_ticks);
  defineField(cls, "battery_sag_per_min", &I::battery_sag_per_min);
  defineField(cls, "slip_std", &I::slip_std);
  defineField(cls, "slip_per_accel_s2_m", &I::slip_per_accel_s2_m);
  defineField(cls, "odometry_scale_std", &I::odometry_scale_std);
  defineField(cls, "odometry_noise", &I::odometry_noise);
  defineField(cls, "imu_bias_std_rad_s", &I::imu_bias_std_rad_s);
  defineField(cls, "imu_random_walk_rad_sqrt_s", &I::imu_random_walk_rad_sqrt_s);
  defineField(cls, "imu_noise_rad", &I::imu_noise_rad);
  defineField(cls, "line_gain_std", &I::line_gain_std);
  defineField(cls, "line_offset_std", &I::line_offset_std);
  defineField(cls, "line_ambient", &I::line_ambient);
  defineField(cls, "line_noise_std", &I::line_noise_std);
  defineField(cls, "worn_tape", &I::worn_tape);
  defineField(cls, "distance_noise", &I::distance_noise);
  defineField(cls, "dropout_probability", &I::dropout_probability);
  defineField(cls, "spurious_probability", &I::spurious_probability);
  defineField(cls, "distance_latency_ticks", &I::distance_latency_ticks);
  // The presets come from the C++ record and are called on the class, e.g.
  // Imperfections.typical().
  cls.def_static("ideal", &I::ideal, "Every effect off (the default).")
      .def_static("typical", &I::typical, "A well-built robot of school-competition class on a clean table.")
      .def_static("harsh", &I::harsh, "A worn robot on a worn table: low battery, loose wheels, cheap sensors.")
      .def_property_readonly("is_ideal", &I::isIdeal, "True when every effect is off.")
      .def(
          "as_dict",
          [](const I& record) -> py::typing::Dict<py::str, py::typing::Union<py::float_, py::int_>> {
            // state() returns the field values as a tuple, and the name at index i is taken from
            // kFieldDocs, so the two tables' 20 entries must stay in the same order.
            const py::tuple values = kImperfectionFields.state(record);
            py::dict fields;
            for (std::size_t i = 0; i < values.size(); ++i) {
              fields[kFieldDocs[i].name] = values[i];
            }
            return fields;
          },
          "The fields as a dict, in constructor order (for metadata and sweep tables).")
      .def(
          "replace",
          [](const I& record, const py::KWArgs<py::typing::Union<py::float_, py::int_>>& changes) {
            // Starting from every current field means the copy keeps each field the caller did not
            // name.
            py::dict fields = py::cast(record).attr("as_dict")();
            for (const auto& [name, value] : changes) {
              if (!fields.contains(name)) {
                // An unknown keyword fails before anything is built, so a misspelt field is never
                // silently ignored.
                throw py::type_error("Imperfections.replace: no field named " + py::repr(name).cast<std::string>());
              }
              fields[name] = value;
            }
            // Calling the Python type rather than copying the C++ struct sends the merged fields
            // through the checked constructor. So replace(slip_std=-1) raises ValueError just as
            // the constructor would, and the original record is left unchanged.
            return py::type::of<I>()(**fields).cast<I>();
          },
          "A copy with the given fields changed, validated as the constructor validates.");
}

}  // namespace libtrq::sim::python
