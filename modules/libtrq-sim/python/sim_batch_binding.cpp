/*
 * Python binding of SimBatch, which steps many copied SimWorld objects at once. The constructor
 * checks every world and the thread count, then hands borrowed pointers to SimBatch, which copies
 * the worlds. step validates dt_seconds and the command array before touching the batch. It then
 * allocates the pose and reading arrays, releases the interpreter lock while SimBatch fills them,
 * and returns both. perWorld wraps the per-world state readers into numpy arrays. set_poses and
 * set_imperfections pass their input through the same shape and dtype checks, or through
 * imperfectionRecords, before changing any world.
 */
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "kestrix/bindings/type_hints.hpp"
#include "libtrq/sim/imperfections.hpp"
#include "libtrq/sim/sim_batch.hpp"

namespace py = pybind11;

namespace libtrq::sim::python {

namespace {

// Used only to name the offending argument's Python type in error messages.
std::string typeName(const py::handle& value) { return py::type::of(value).attr("__name__").cast<std::string>(); }

// True and False are integers to Python, but never a count of threads nor a time step.
bool isBoolean(const py::handle& value) {
  // numpy.bool_ is checked as well as bool, so a boolean array element is refused like True and
  // False.
  return py::isinstance<py::bool_>(value) || py::isinstance(value, py::module_::import("numpy").attr("bool_"));
}

// Any real number of seconds, as SimWorld.tick takes one; a boolean or a non-number is refused.
float secondsOf(const py::handle& dt_seconds) {
  // With convert=true the float caster accepts ints, floats and objects convertible to float. For
  // example, 1 gives 1.0 and 0.02 gives 0.02f, while True raises TypeError because of the boolean
  // check before it.
  py::detail::make_caster<float> seconds;
  if (!isBoolean(dt_seconds) && seconds.load(dt_seconds, /*convert=*/true)) {
    return py::detail::cast_op<float>(seconds);
  }
  throw py::type_error("SimBatch.step: dt_seconds must be a real number of seconds, got " +
                       py::repr(dt_seconds).cast<std::string>() + " (" + typeName(dt_seconds) + ")");
}

// The argument as an array of the expected 2-D shape whose dtype kind is one of `kinds`;
// ValueError naming the argument otherwise.
py::array checkedArray(const py::handle& value, const char* name, py::ssize_t rows, py::ssize_t cols,
                       const std::string& kinds, const char* what) {
  // ensure converts array-likes such as nested lists and returns a null handle when conversion
  // fails, which becomes the ValueError below.
  const py::array array = py::array::ensure(value);
  if (!array) {
    throw py::value_error(std::string("SimBatch: ") + name + " must be a numpy array of " + what);
  }
  // For example, a batch of 8 worlds needs commands of shape (8, 4); an array of shape (8, 3), or
  // a flat array of 32, is refused.
  if (array.ndim() != 2 || array.shape(0) != rows || array.shape(1) != cols) {
    throw py::value_error(std::string("SimBatch: ") + name + " must have shape (" + std::to_string(rows) + ", " +
                          std::to_string(cols) + "), got " + shapeText(array));
  }
  // These are numpy dtype kind codes: 'i' for signed integers, 'u' for unsigned and 'f' for
  // floats. The caller passes the kinds it allows.
  const char kind = array.dtype().kind();
  if (kinds.find(kind) == std::string::npos) {
    throw py::value_error(std::string("SimBatch: ") + name + " must be an array of " + what + ", got dtype " +
                          py::str(array.dtype()).cast<std::string>());
  }
  return array;
}

// Percentages clamped to ±100 as set_motor_command clamps them, from any integer dtype.
template <class T>
void clampPercent(const py::array& array, std::vector<std::int32_t>& out) {
  // forcecast with c_style yields a contiguous array of T, converting or copying when needed.
  // Reading out.size() values from its start is in range because the shape was already checked as
  // rows times ports.
  const auto values = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(array);
  // For example, -250 becomes -100 and 40 stays 40.
  std::transform(values.data(), values.data() + out.size(), out.begin(), hal::mock::clampMotorPercent<T>);
}

std::vector<std::int32_t> motorCommands(const SimBatch& batch, const py::handle& value) {
  const py::array array = checkedArray(value, "commands", static_cast<py::ssize_t>(batch.size()),
                                       SimBatch::kMotorPorts, "iu", "integer signed percentages");
  std::vector<std::int32_t> commands(batch.size() * SimBatch::kMotorPorts);
  // Unsigned arrays are read as uint64 so a value above the int64 range is clamped to 100 instead
  // of wrapping negative; every signed kind is read as int64.
  if (array.dtype().kind() == 'u') {
    clampPercent<std::uint64_t>(array, commands);
  } else {
    clampPercent<std::int64_t>(array, commands);
  }
  return commands;
}

py::typing::Tuple<py::array_t<float>, py::array_t<std::uint16_t>> step(SimBatch& batch, const kestrix::bindings::ArrayLike& commands_value,
                                                                     const kestrix::bindings::RealNumber& dt_value) {
  // Both arguments are converted before anything is allocated or stepped, so a bad argument raises
  // with the batch unchanged.
  const float dt_seconds = secondsOf(dt_value);
  const std::vector<std::int32_t> commands = motorCommands(batch, commands_value);
  const auto rows = static_cast<py::ssize_t>(batch.size());
  // New arrays are made on each call and filled by batch.step; the readings have one column per
  // entry of analogPorts.
  py::array_t<float> poses({rows, py::ssize_t{3}});
  py::array_t<std::uint16_t> readings({rows, static_cast<py::ssize_t>(batch.analogPorts().size())});
  float* pose_data = poses.mutable_data();
  std::uint16_t* reading_data = readings.mutable_data();
  {
    // Only raw pointers to the already-allocated buffers and the command vector are used inside
    // this block, so no Python object is touched without the lock. The arrays stay alive through
    // the locals poses and readings.
    const py::gil_scoped_release release;
    batch.step(commands.data(), dt_seconds, pose_data, reading_data);
  }
  return py::make_tuple(poses, readings);
}

// A per-world state array filled by `read`: shape (len(batch),) or (len(batch), columns).
template <class T, void (SimBatch::*read)(T*) const, py::ssize_t columns = 0>
py::array_t<T> perWorld(const SimBatch& batch) {
  const auto rows = static_cast<py::ssize_t>(batch.size());
  const std::vector<py::ssize_t> shape =
      columns > 0 ? std::vector<py::ssize_t>{rows, columns} : std::vector<py::ssize_t>{rows};
  py::array_t<T> out(shape);
  (batch.*read)(out.mutable_data());
  return out;
}

std::vector<const SimWorld*> worldsOf(const py::iterable& worlds) {
  std::vector<const SimWorld*> result;
  // result.size() is the current item's position, so the error names it. For example, a string in
  // third place reports worlds[2].
  for (const py::handle item : worlds) {
    if (!py::isinstance<SimWorld>(item)) {
      throw py::type_error("SimBatch: worlds[" + std::to_string(result.size()) + "] is a " + typeName(item) +
                           ", expected SimWorld");
    }
    // The pointers borrow objects owned by the Python iterable; they are needed only while
    // SimBatch copies the worlds in its constructor.
    result.push_back(item.cast<const SimWorld*>());
  }
  return result;
}

unsigned threadsOf(const py::object& threads) {
  if (threads.is_none()) {
    // 0 is what SimBatch receives when threads is omitted, which the constructor docstring
    // describes as one thread per core.
    return 0;
  }
  // PyIndex_Check accepts ints and anything with __index__, such as numpy integers; floats and
  // booleans are refused.
  if (isBoolean(threads) || !PyIndex_Check(threads.ptr())) {
    throw py::type_error("SimBatch: threads must be an integer or None, got " + py::repr(threads).cast<std::string>() +
                         " (" + typeName(threads) + ")");
  }
  // PyNumber_Index returns a new reference, which reinterpret_steal takes over; a null result
  // means __index__ raised, and that Python error is rethrown.
  const py::int_ count = py::reinterpret_steal<py::int_>(PyNumber_Index(threads.ptr()));
  if (!count) {
    throw py::error_already_set();
  }
  // The bounds are compared as Python ints before the cast, so 300 or 2**70 raises ValueError
  // instead of overflowing unsigned.
  if (count < py::int_(1) || count > py::int_(256)) {
    throw py::value_error("SimBatch: threads must be between 1 and 256, got " + py::repr(count).cast<std::string>());
  }
  return count.cast<unsigned>();
}

}  // namespace

void defineSimBatch(py::module_& m) {
  py::classh<SimBatch>(m, "SimBatch",
                       "Many independent worlds stepped in one call, split over a few threads.\n\n"
                       "Each world is a copy of a SimWorld (configuration, map, pose, wheel state, attached sensors; "
                       "not its trace) and ends every step bit for bit where that SimWorld would. Worlds with equal "
                       "maps share one copy. Poses are in cm and rad.")
      .def(py::init([](const py::typing::Iterable<SimWorld>& worlds, const py::typing::Optional<int>& threads) {
             // Worlds are checked before threads, so a bad world is reported even when threads is
             // also invalid.
             const std::vector<const SimWorld*> sources = worldsOf(worlds);
             return std::make_unique<SimBatch>(sources, threadsOf(threads));
           }),
           py::arg("worlds"), py::arg("threads") = py::none(),
           "Copy the worlds into a batch. threads: threads that step it, the caller included (default: one per "
           "core); RuntimeError when the system refuses one of them.")
      .def_property_readonly_static("NO_READING", [](const py::object&) { return SimBatch::kNoReading; })
      .def("__len__", &SimBatch::size)
      .def_property_readonly("threads", &SimBatch::threads)
      .def_property_readonly("map_count", &SimBatch::mapCount, "Distinct maps among the worlds.")
      .def_property_readonly(
          "analog_ports",
          [](const SimBatch& batch) -> py::typing::Tuple<int, py::ellipsis> { return py::tuple(py::cast(batch.analogPorts())); },
          "Analog ports with a sensor in some world, ascending: the columns of the readings.")
      .def("step", &step, py::arg("commands"), py::arg("dt_seconds"),
           "Set the motor commands, tick every world by dt_seconds and read its sensors.\n\n"
           "commands: integer array of shape (len(batch), 4), signed percent for motor ports 0..3.\n"
           "Returns (poses, readings): float32 (len(batch), 3) with x cm, y cm, theta rad, and uint16 "
           "(len(batch), len(analog_ports)), NO_READING where a world has no sensor on that port. The "
           "interpreter lock is released while the worlds step.")
      .def_property_readonly("poses", perWorld<float, &SimBatch::poses, 3>,
                             "Current poses, float32 (len(batch), 3): x cm, y cm, theta rad.")
      .def_property_readonly("yaw_rates", perWorld<float, &SimBatch::yawRates>,
                             "Body yaw rates of the last tick, float32 (len(batch),), rad/s.")
      .def_property_readonly(
          "wall_contacts", perWorld<bool, &SimBatch::wallContacts>,
          "Whether a wall stopped, pushed back or deflected each world in its last tick, bool (len(batch),).")
      .def(
          "set_poses",
          [](SimBatch& batch, const kestrix::bindings::ArrayLike& value) {
            // Integer and float dtypes pass the check; the cast below turns them into a contiguous
            // float32 array before setPoses reads len(batch) times 3 values.
            const py::array array =
                checkedArray(value, "poses", static_cast<py::ssize_t>(batch.size()), 3, "fiu", "real numbers");
            const auto poses = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(array);
            batch.setPoses(poses.data());
          },
          py::arg("poses"), "Teleport every world, as SimWorld.set_pose does: rows of x cm, y cm, theta rad.")
      .def(
          "set_imperfections",
          [](SimBatch& batch, const ImperfectionColumns& imperfections, std::uint64_t seed, const Imperfections& base) {
            // The label and the name function are used for error messages. For example, a bad
            // value for world 3 is reported as "world 3" under SimBatch.set_imperfections.
            const RecordRows rows{"SimBatch.set_imperfections", "per-world", {static_cast<py::ssize_t>(batch.size())},
                                  [](std::size_t i) { return "world " + std::to_string(i); }};
            // All records are built, and any ValueError raised, before setImperfections runs, so a
            // rejected input leaves every world's record as it was.
            batch.setImperfections(imperfectionRecords(imperfections, rows, base), seed);
          },
          py::arg("imperfections"), py::arg("seed") = 0, py::arg("base") = Imperfections{},
          "Give every world its imperfections, world i seeded by (seed, i) so that it steps as a SimWorld given "
          "set_imperfections(record_i, seed, i).\n\n"
          "imperfections: one Imperfections for every world, or a dict of field name to an array of shape "
          "(len(batch),) (or one number for all): world i gets `base` with those fields set to their i-th "
          "values (domain randomization in one call). ValueError naming the world, the field and the value for "
          "an invalid record; nothing changed.")
      .def_property_readonly(
          "imperfections", [](const SimBatch& batch) { return batch.imperfections(); },
          "The record of each world, a list (ideal where none was given).")
      .def_property_readonly("odometry_poses", perWorld<float, &SimBatch::odometryPoses, 3>,
                             "What each world's odometry measures, float32 (len(batch), 3): x cm, y cm, theta rad "
                             "in the table frame; the true pose where ideal.");
}

}  // namespace libtrq::sim::python
