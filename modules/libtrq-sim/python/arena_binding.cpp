/*
 * Exposes the simulator's Arena and ArenaBatch to Python through pybind11. A robot argument is a
 * RobotKey, and robotIndex turns an int, another index-like object or a name into an index,
 * raising with the arena's robot names listed. The methods that change an arena's robots, poses,
 * sensors or imperfections, and read_analog, hold the object from ArenaPlatforms::lockFor(arena)
 * for the whole call. Motor commands and ticks are routed through ArenaPlatforms rather than the
 * Arena directly. defineArena registers the Arena class, then fetches it back from the module by
 * name to add the sensor methods, then defines ArenaBatch, whose step validates a numpy command
 * array, allocates fresh output arrays and steps with the interpreter lock released.
 */
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "kestrix/bindings/type_hints.hpp"
#include "libtrq/sim/arena.hpp"
#include "libtrq/sim/arena_batch.hpp"
#include "libtrq/sim/arena_platforms.hpp"
#include "libtrq/sim/imperfections.hpp"

namespace py = pybind11;

namespace libtrq::sim::python {

namespace {

// Quoted names in index order joined by ", ", e.g. robots a and b give "'a', 'b'"; an empty arena
// gives "none" so the messages still read as sentences.
std::string namesText(const Arena& arena) {
  std::string text;
  for (std::size_t index = 0; index < arena.size(); ++index) {
    text += (index > 0 ? ", '" : "'") + arena.robot(index).name + "'";
  }
  return text.empty() ? "none" : text;
}

// Always throws IndexError; the value is shown through Python's str, so a numpy integer or an
// out-of-range int appears as the caller wrote it, next to the robot count and names.
[[noreturn]] void noRobotNumber(const Arena& arena, const py::handle& index) {
  throw py::index_error("Arena: no robot number " + py::str(index).cast<std::string>() + "; the arena holds " +
                        std::to_string(arena.size()) + " (" + namesText(arena) + ")");
}

// The index of a robot given by index or by name.
std::size_t robotIndex(const Arena& arena, const py::handle& robot) {
  // Only an exact int takes this path; bool is a subclass of int, so True fails the exact check
  // and is rejected further down instead of meaning robot 1.
  if (PyLong_CheckExact(robot.ptr())) {  // the common case, without the generic conversions
    int overflow = 0;
    const long long index = PyLong_AsLongLongAndOverflow(robot.ptr(), &overflow);
    // Values beyond long long set overflow instead of wrapping; the sign is tested before the
    // unsigned cast, so -1 is never read as a huge index. With 3 robots, 3 fails and 2 passes.
    if (overflow != 0 || index < 0 || static_cast<unsigned long long>(index) >= arena.size()) {
      noRobotNumber(arena, robot);
    }
    return static_cast<std::size_t>(index);
  }
  // A name is looked up with Arena::find; an unknown name is a ValueError rather than an
  // IndexError, and it lists the names that exist.
  if (py::isinstance<py::str>(robot)) {
    const auto name = robot.cast<std::string>();
    if (const auto index = arena.find(name)) {
      return *index;
    }
    throw py::value_error("Arena: no robot named '" + name + "'; the arena holds " + namesText(arena));
  }
  // bool is refused explicitly, because it has __index__ and would otherwise pass as 0 or 1;
  // objects without __index__, such as floats or None, are a TypeError.
  if (py::isinstance<py::bool_>(robot) || PyIndex_Check(robot.ptr()) == 0) {
    throw py::type_error("Arena: a robot is given by its index (int) or its name (str), got " +
                         py::type::of(robot).attr("__name__").cast<std::string>());
  }
  // PyNumber_Index returns a new reference, hence reinterpret_steal; a null result means Python
  // already holds the error, which error_already_set carries out unchanged.
  const auto as_int = py::reinterpret_steal<py::int_>(PyNumber_Index(robot.ptr()));
  if (!as_int) {
    throw py::error_already_set();
  }
  // The converted value is resolved again by the same rules, so its range is checked exactly as
  // for a plain int.
  return robotIndex(arena, as_int);  // numpy integers and other index types
}

// robot_contact holds the other robot's index; it is turned into that robot's name, or None when
// the last tick had no robot contact.
py::typing::Optional<py::str> robotContact(const Arena& arena, const RobotKey& robot) {
  const std::optional<std::size_t> other = arena.robot(robotIndex(arena, robot)).robot_contact;
  return other ? py::object(py::str(arena.robot(*other).name)) : py::object(py::none());
}

// For example "<Arena robots=['a', 'b'] segments=5>", the count being the map's segment list as
// stored.
std::string arenaRepr(const Arena& arena) {
  return "<Arena robots=[" + namesText(arena) + "] segments=" + std::to_string(arena.map().segments.size()) + ">";
}

// Poses in index order, for poseRows to turn into a (len(arena), 3) float64 array.
std::vector<Pose2D> posesOf(const Arena& arena) {
  std::vector<Pose2D> poses;
  poses.reserve(arena.size());
  for (std::size_t index = 0; index < arena.size(); ++index) {
    poses.push_back(arena.robot(index).pose);
  }
  return poses;
}

// Signed percentages clamped to ±100 as set_motor_command clamps them, from an integer array
// of shape (arenas, robots, 4).
std::vector<std::int32_t> batchCommands(const ArenaBatch& batch, const py::handle& value) {
  // ensure accepts any array-like and yields a null array when conversion fails; the shape must
  // equal (arenas, robots per arena, kMotorPorts) exactly, with no broadcasting.
  const py::array array = py::array::ensure(value);
  const std::vector<py::ssize_t> expected{static_cast<py::ssize_t>(batch.size()),
                                          static_cast<py::ssize_t>(batch.robotsPerArena()),
                                          static_cast<py::ssize_t>(ArenaBatch::kMotorPorts)};
  const std::string shape_text = "(" + std::to_string(expected[0]) + ", " + std::to_string(expected[1]) + ", 4)";
  // The message shows the received shape when conversion worked, e.g. (2, 3) for a 2-D array, and
  // otherwise the input's type name.
  if (!array || array.ndim() != 3 || !std::equal(expected.begin(), expected.end(), array.shape())) {
    throw py::value_error("ArenaBatch: commands must be an integer numpy array of shape " + shape_text + ", got " +
                          (array ? py::str(py::tuple(py::cast(std::vector<py::ssize_t>(
                                                array.shape(), array.shape() + array.ndim()))))
                                       .cast<std::string>()
                                 : py::type::of(value).attr("__name__").cast<std::string>()));
  }
  // Only signed ('i') or unsigned ('u') integer dtypes pass; floats and bools are refused rather
  // than truncated.
  const char kind = array.dtype().kind();
  if (kind != 'i' && kind != 'u') {
    throw py::value_error("ArenaBatch: commands must be integer signed percentages, got dtype " +
                          py::str(array.dtype()).cast<std::string>());
  }
  std::vector<std::int32_t> commands(static_cast<std::size_t>(array.size()));
  // The shape check fixed array.size() to arenas * robots * ports, so commands.size() is exactly
  // the number of elements the transform reads from the flat pointer.
  const auto clampInto = [&commands](const auto* data) {
    std::transform(data, data + commands.size(), commands.begin(),
                   [](auto signed_percent) { return hal::mock::clampMotorPercent(signed_percent); });
  };
  // Unsigned data is read as uint64 and signed as int64, so neither is reinterpreted with the
  // other's sign; forcecast widens narrower dtypes, and c_style makes the flat pointer walk cells
  // in [arena, robot, port] order.
  if (kind == 'u') {
    clampInto(py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>::ensure(array).data());
  } else {
    clampInto(py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(array).data());
  }
  return commands;
}

// The commands are validated before anything is allocated or stepped, so a bad array raises with
// the batch untouched. The four result arrays are new on each call; the readings' last axis has
// one column per entry of analogPorts().
py::typing::Tuple<py::array_t<float>, py::array_t<std::uint16_t>, py::array_t<bool>, py::array_t<std::int32_t>> batchStep(
    ArenaBatch& batch, const kestrix::bindings::ArrayLike& commands_value, float dt_seconds) {
  const std::vector<std::int32_t> commands = batchCommands(batch, commands_value);
  const auto arenas = static_cast<py::ssize_t>(batch.size());
  const auto robots = static_cast<py::ssize_t>(batch.robotsPerArena());
  py::array_t<float> poses({arenas, robots, py::ssize_t{3}});
  py::array_t<std::uint16_t> readings({arenas, robots, static_cast<py::ssize_t>(batch.analogPorts().size())});
  py::array_t<bool> wall_contacts({arenas, robots});
  py::array_t<std::int32_t> robot_contacts({arenas, robots});
  const ArenaBatch::Outputs out{poses.mutable_data(), readings.mutable_data(), wall_contacts.mutable_data(),
                                robot_contacts.mutable_data()};
  {
    // The lock is released only around step, which receives the copied command vector and raw
    // buffer pointers of arrays this frame still holds, so those buffers outlive the step.
    const py::gil_scoped_release release;
    batch.step(commands.data(), dt_seconds, out);
  }
  return py::make_tuple(poses, readings, wall_contacts, robot_contacts);
}

// The pointers reach ArenaBatch's constructor while the caller's iterable still holds the arenas;
// a non-Arena item is reported by its position, result.size(), e.g. arenas[2].
std::vector<const Arena*> arenasOf(const py::iterable& arenas) {
  std::vector<const Arena*> result;
  for (const py::handle item : arenas) {
    if (!py::isinstance<Arena>(item)) {
      throw py::type_error("ArenaBatch: arenas[" + std::to_string(result.size()) + "] is a " +
                           py::type::of(item).attr("__name__").cast<std::string>() + ", expected Arena");
    }
    result.push_back(item.cast<const Arena*>());
  }
  return result;
}

// None becomes 0, the value the constructor receives for the default thread count; any other value
// must convert to an integer between 1 and 256, and cast raises for non-integers.
unsigned threadsOf(const py::object& threads) {
  if (threads.is_none()) {
    return 0;
  }
  const long count = threads.cast<long>();
  if (count < 1 || count > 256) {
    throw py::value_error("ArenaBatch: threads must be between 1 and 256, got " + std::to_string(count));
  }
  return static_cast<unsigned>(count);
}

void defineArenaClass(py::module_& m) {
  py::classh<Arena>(
      m, "Arena",
      "One table and several robots on it, advanced together by explicit ticks.\n\n"
      "A tick moves the robots one after the other in the order they were added: wheels and kinematics as in "
      "SimWorld, then the footprint sweeps through the walls and the other robots' footprint rectangles, which "
      "stop it and let it slide along them as a wall does; nothing is pushed. Range sensors see walls and the "
      "other robots; line sensors see the table only. A robot is given by its index or its name. Lengths in cm, "
      "angles in rad. An arena with one robot steps bit for bit as SimWorld does.")
      .def(py::init<const map::WorldMap&>(), py::arg("map"), "An arena on a copy of the map, with no robots yet.")
      .def_property_readonly("map", &Arena::map, py::return_value_policy::copy, "A copy of the arena's map.")
      .def(
          "add_robot",
          [](Arena& arena, const std::string& name, const RobotConfig& robot, const SimMotorMap& motors,
             const Pose2D& start_pose, bool allow_overlap) {
            // The object returned by lockFor lives until the lambda returns, so the arena changes
            // while it is held; the same pattern recurs in the methods below.
            const auto platforms_held = ArenaPlatforms::lockFor(arena);
            return arena.add_robot(name, robot, motors, start_pose, allow_overlap);
          },
          py::arg("name"), py::arg("robot"), py::arg("motors"), py::arg("start_pose"), py::kw_only(),
          py::arg("allow_overlap") = false,
          "Add a robot with its wheels at rest and return its index.\n\n"
          "ValueError for an empty or taken name, a non-finite pose, or a footprint overlapping a wall or another "
          "robot (named in the message) unless allow_overlap.")
      .def("__len__", &Arena::size)
      .def_property_readonly(
          "robot_names",
          [](const Arena& arena) -> py::typing::Tuple<py::str, py::ellipsis> {
            // Collected in a list and returned as a tuple, matching the tuple[str, ...] hint.
            py::list names;
            for (std::size_t index = 0; index < arena.size(); ++index) {
              names.append(arena.robot(index).name);
            }
            return py::tuple(names);
          },
          "The robots' names, in index order.")
      .def(
          "index", [](const Arena& arena, const RobotKey& robot) { return robotIndex(arena, robot); },
          py::arg("robot"), "The index of a robot given by index or name.")
      .def(
          "set_motor_command",
          [](Arena& arena, const RobotKey& robot, std::uint8_t port, std::int32_t signed_percent) {
            // The command goes through ArenaPlatforms instead of the Arena so that the robot's
            // platform sees it as its own program's write.
            ArenaPlatforms::setMotorCommand(arena, robotIndex(arena, robot), port, signed_percent);
          },
          py::arg("robot"), py::arg("port"), py::arg("signed_percent"),
          "Command a motor port of the robot, signed percent clamped to ±100, as SimWorld.set_motor_command. "
          "The robot's platform reads it back (motor_command, motor_commands, its I/O tape), as if its program "
          "had written it.")
      .def("tick", &ArenaPlatforms::tick, py::arg("dt_seconds"),
           "Move every robot by dt_seconds; dt <= 0 does nothing, NaN or infinity is a ValueError. The tapes of "
           "the robots' platforms sample after it.")
      .def(
          "pose", [](const Arena& arena, const RobotKey& robot) { return arena.robot(robotIndex(arena, robot)).pose; },
          py::arg("robot"), "The robot's pose (cm, rad).")
      .def(
          "set_pose",
          [](Arena& arena, const RobotKey& robot, const Pose2D& pose, bool allow_overlap) {
            const auto platforms_held = ArenaPlatforms::lockFor(arena);
            arena.set_pose(robotIndex(arena, robot), pose, allow_overlap);
          },
          py::arg("robot"), py::arg("pose"), py::kw_only(), py::arg("allow_overlap") = false,
          "Teleport the robot and clear its contact flags; checked as add_robot checks a start pose.")
      .def(
          "set_imperfections",
          [](Arena& arena, const RobotKey& robot, const Imperfections& imperfections, std::uint64_t seed) {
            const auto platforms_held = ArenaPlatforms::lockFor(arena);
            arena.set_imperfections(robotIndex(arena, robot), imperfections, seed);
          },
          py::arg("robot"), py::arg("imperfections"), py::arg("seed") = 0,
          "Make the robot imperfect, its draws seeded by (seed, its index), as SimWorld.set_imperfections; the "
          "worn tape of a seed is the same for every robot of the table. ValueError for an invalid record, "
          "nothing changed.")
      .def(
          "imperfections",
          [](const Arena& arena, const RobotKey& robot) { return arena.imperfections(robotIndex(arena, robot)); },
          py::arg("robot"), "The robot's imperfections (Imperfections.ideal() when none were set).")
      .def(
          "odometry_pose",
          [](const Arena& arena, const RobotKey& robot) { return arena.odometry_pose(robotIndex(arena, robot)); },
          py::arg("robot"),
          "What the robot's odometry measures (cm, rad, table frame): its pose while it is ideal.")
      .def(
          "poses", [](const Arena& arena) { return poseRows(posesOf(arena)); },
          "Every robot's pose as a float64 numpy array of shape (len(arena), 3): x_cm, y_cm, theta_rad.")
      .def(
          "yaw_rate_rad_s",
          [](const Arena& arena, const RobotKey& robot) {
            // The drive state's yaw rate from the last tick.
            return arena.robot(robotIndex(arena, robot)).drive.yaw_rate_rad_s;
          },
          py::arg("robot"), "The robot's body yaw rate in the last tick, rad/s.")
      .def(
          "robot_config",
          [](const Arena& arena, const RobotKey& robot) { return arena.robot(robotIndex(arena, robot)).robot; },
          py::arg("robot"), "A copy of the robot's configuration.")
      .def(
          "motor_map",
          [](const Arena& arena, const RobotKey& robot) { return arena.robot(robotIndex(arena, robot)).motors; },
          py::arg("robot"), "A copy of the robot's motor map.");
}

// Receives the Arena class fetched back from the module, so it must run after defineArenaClass.
void defineArenaSensors(py::class_<Arena, py::smart_holder>& arena_class) {
  arena_class
      .def(
          "attach_line_sensor",
          [](Arena& arena, const RobotKey& robot, std::uint8_t analog_port, float forward_cm, float strafe_cm,
             const std::string& name) {
            const auto platforms_held = ArenaPlatforms::lockFor(arena);
            arena.attach_sensor(robotIndex(arena, robot), lineSensorSlot(analog_port, forward_cm, strafe_cm, name));
          },
          py::arg("robot"), py::arg("analog_port"), py::arg("forward_cm"), py::arg("strafe_cm"), py::arg("name") = "",
          "Attach a line sensor to the robot, as SimWorld.attach_line_sensor.")
      .def(
          "attach_distance_sensor",
          [](Arena& arena, const RobotKey& robot, std::uint8_t analog_port, float forward_cm, float strafe_cm,
             float mount_angle_rad, float max_range_cm, const std::string& name) {
            const auto platforms_held = ArenaPlatforms::lockFor(arena);
            arena.attach_sensor(robotIndex(arena, robot), distanceSensorSlot(analog_port, forward_cm, strafe_cm,
                                                                             mount_angle_rad, max_range_cm, name));
          },
          py::arg("robot"), py::arg("analog_port"), py::arg("forward_cm"), py::arg("strafe_cm"),
          py::arg("mount_angle_rad") = 0.0F, py::arg("max_range_cm") = 100.0F, py::arg("name") = "",
          "Attach a range sensor to the robot, as SimWorld.attach_distance_sensor; it sees walls and other robots.")
      .def(
          "detach_sensor",
          [](Arena& arena, const RobotKey& robot, std::uint8_t analog_port) {
            const auto platforms_held = ArenaPlatforms::lockFor(arena);
            arena.detach_sensor(robotIndex(arena, robot), analog_port);
          },
          py::arg("robot"), py::arg("analog_port"), "Remove the robot's sensor on the port, if any.")
      .def(
          "read_analog",
          [](Arena& arena, const RobotKey& robot, std::uint8_t analog_port) {
            // read_analog works on a non-const Arena and holds the same guard as the methods that
            // change it.
            const auto platforms_held = ArenaPlatforms::lockFor(arena);
            return arena.read_analog(robotIndex(arena, robot), analog_port);
          },
          py::arg("robot"), py::arg("analog_port"),
          "Reading of the robot's sensor on the port (0..1023), None when none is attached.")
      .def(
          "wall_contact",
          [](const Arena& arena, const RobotKey& robot) { return arena.robot(robotIndex(arena, robot)).wall_contact; },
          py::arg("robot"),
          "Whether a wall stopped, pushed back or deflected the robot in the last tick, as SimWorld.wall_contact.")
      .def("robot_contact", &robotContact, py::arg("robot"),
           "Name of the robot this one ran into, or that ran into it, in the last tick (the lowest-numbered when "
           "several); None without such a contact.")
      .def("__repr__", &arenaRepr);
}

// Declared ahead so defineArenaBatch can attach the imperfection methods before their definitions
// appear.
void defineBatchImperfections(py::class_<ArenaBatch, py::smart_holder>& cls);

void defineArenaBatch(py::module_& m) {
  auto cls = py::classh<ArenaBatch>(m, "ArenaBatch",
                         "Many arenas with the same number of robots (matches) stepped in one call, split over a few "
                         "threads.\n\n"
                         "Each arena is a copy of an Arena and ends every step bit for bit where that Arena would. "
                         "Arrays are indexed [arena, robot, ...]; poses in cm and rad.")
      .def(py::init([](const py::typing::Iterable<Arena>& arenas, const py::typing::Optional<int>& threads) {
             // All items are checked before the batch is built, so a bad item raises with no batch
             // constructed.
             const std::vector<const Arena*> sources = arenasOf(arenas);
             return std::make_unique<ArenaBatch>(sources, threadsOf(threads));
           }),
           py::arg("arenas"), py::arg("threads") = py::none(),
           "Copy the arenas into a batch. threads: threads that step it, the caller included (default: one per "
           "core).")
      .def_property_readonly_static("NO_READING", [](const py::object&) { return ArenaBatch::kNoReading; })
      .def("__len__", &ArenaBatch::size)
      .def_property_readonly("robots_per_arena", &ArenaBatch::robotsPerArena)
      .def_property_readonly("threads", &ArenaBatch::threads)
      .def_property_readonly(
          "analog_ports",
          [](const ArenaBatch& batch) -> py::typing::Tuple<int, py::ellipsis> { return py::tuple(py::cast(batch.analogPorts())); },
          "Analog ports with a sensor on some robot, ascending: the last axis of the readings.")
      .def("step", &batchStep, py::arg("commands"), py::arg("dt_seconds"),
           "Set the motor commands, tick every arena by dt_seconds and read every sensor.\n\n"
           "commands: integer array of shape (len(batch), robots_per_arena, 4), signed percent for motor ports "
           "0..3.\nReturns (poses, readings, wall_contacts, robot_contacts): float32 (arenas, robots, 3) with x cm, "
           "y cm, theta rad; uint16 (arenas, robots, len(analog_ports)), NO_READING where a robot has no sensor on "
           "that port; bool (arenas, robots); int32 (arenas, robots), the index of the robot run into or -1. The "
           "interpreter lock is released while the arenas step.")
      .def_property_readonly(
          "poses",
          [](const ArenaBatch& batch) {
            // A new array on every access, filled by batch.poses in [arena, robot, (x, y, theta)]
            // order.
            py::array_t<float> out({static_cast<py::ssize_t>(batch.size()),
                                    static_cast<py::ssize_t>(batch.robotsPerArena()), py::ssize_t{3}});
            batch.poses(out.mutable_data());
            return out;
          },
          "Current poses, float32 (arenas, robots, 3): x cm, y cm, theta rad.");
  defineBatchImperfections(cls);
}

// Per arena: `seed` + arena number for one integer (wrapping at 2**64), or the arena's entry of an
// integer array of shape (arenas,). ValueError naming the value otherwise.
std::vector<std::uint64_t> arenaSeeds(const ArenaBatch& batch, const py::handle& seed) {
  // Shared prefix of every seed error message, naming the expected array shape (len(batch),).
  const std::string where = "ArenaBatch.set_imperfections: seed must be a non-negative integer or an integer array of "
                            "shape (" + std::to_string(batch.size()) + ",), got ";
  // bool is refused first, since it also has __index__ and would pass as seed 0 or 1.
  if (py::isinstance<py::bool_>(seed)) {
    throw py::type_error(where + "a boolean");
  }
  std::vector<std::uint64_t> seeds(batch.size());
  // An ndarray also has __index__, so arrays are excluded here and go to the array path below.
  if (!py::isinstance<py::array>(seed) && PyIndex_Check(seed.ptr()) != 0) {  // an ndarray has __index__ too
    const auto value = py::reinterpret_steal<py::int_>(PyNumber_Index(seed.ptr()));
    if (!value) {
      throw py::error_already_set();
    }
    // The range is checked on the Python int, so -1 or 2**64 is a ValueError rather than an
    // overflow in the cast.
    if (value < py::int_(0) || value >= py::int_(1).attr("__lshift__")(64)) {
      throw py::value_error(where + py::repr(value).cast<std::string>());
    }
    const auto first = value.cast<std::uint64_t>();
    // Unsigned addition wraps at 2**64, e.g. a first seed of 2**64 - 1 gives arena 1 the seed 0.
    for (std::size_t a = 0; a < seeds.size(); ++a) {
      seeds[a] = first + a;
    }
    return seeds;
  }
  const py::array array = py::array::ensure(seed);
  if (!array || array.ndim() != 1 || array.shape(0) != static_cast<py::ssize_t>(batch.size()) ||
      (array.dtype().kind() != 'i' && array.dtype().kind() != 'u')) {
    // The repr of a long array is cut to 200 characters to keep the message short.
    throw py::value_error(where + py::repr(seed).cast<std::string>().substr(0, 200));
  }
  // tolist yields exact Python ints, so the sign test and the uint64 cast see each value as
  // stored; a negative entry is reported with its position.
  const py::list values(array.attr("tolist")());
  for (std::size_t a = 0; a < seeds.size(); ++a) {
    const py::int_ value(values[a]);
    if (value < py::int_(0)) {
      throw py::value_error(where + "seed[" + std::to_string(a) + "] = " + py::repr(value).cast<std::string>());
    }
    seeds[a] = value.cast<std::uint64_t>();
  }
  return seeds;
}

// The rows form an (arenas, robots) grid in C order: row r is arena r / robots, robot r % robots,
// so with 3 robots row 7 is arena 2, robot 1.
void setBatchImperfections(ArenaBatch& batch, const ImperfectionColumns& imperfections,
                           const kestrix::bindings::ArrayLike& seed,
                           const Imperfections& base) {
  const std::size_t robots = batch.robotsPerArena();
  const RecordRows rows{"ArenaBatch.set_imperfections",
                        "per-robot",
                        {static_cast<py::ssize_t>(batch.size()), static_cast<py::ssize_t>(robots)},
                        [robots](std::size_t row) {
                          return "arena " + std::to_string(row / robots) + ", robot " + std::to_string(row % robots);
                        }};
  // Both the records and the seeds are built and validated before setImperfections is called, so
  // an invalid record or seed raises with the batch unchanged.
  const std::vector<Imperfections> records = imperfectionRecords(imperfections, rows, base);
  batch.setImperfections(records, arenaSeeds(batch, seed));
}

void defineBatchImperfections(py::class_<ArenaBatch, py::smart_holder>& cls) {
  cls.def("set_imperfections", &setBatchImperfections, py::arg("imperfections"), py::arg("seed") = 0,
          py::arg("base") = Imperfections{},
          "Give every robot of every arena its imperfections (domain randomization in one call).\n\n"
          "imperfections: one Imperfections for every robot, or a dict of field name to an array of shape "
          "(len(batch), robots_per_arena) (or one number for all): robot r of arena a gets `base` with those fields "
          "set to their [a, r] values.\n"
          "seed: one integer, arena a then seeded by seed + a, or an integer array of shape (len(batch),), one seed "
          "per arena. Robot r of arena a draws from (its arena's seed, r), so arena a steps bit for bit as an Arena "
          "given set_imperfections(r, record, seed=its arena's seed) for each robot.\n"
          "ValueError naming the arena, the robot, the field and the value for an invalid record; nothing changed.")
      .def_property_readonly(
          "imperfections",
          [](const ArenaBatch& batch) {
            // The records come arena-major; each chunk of robotsPerArena becomes one arena's list.
            const std::vector<Imperfections> records = batch.imperfections();
            std::vector<std::vector<Imperfections>> arenas;
            for (std::size_t first = 0; first < records.size(); first += batch.robotsPerArena()) {
              arenas.emplace_back(records.begin() + static_cast<std::ptrdiff_t>(first),
                                  records.begin() + static_cast<std::ptrdiff_t>(first + batch.robotsPerArena()));
            }
            return arenas;
          },
          "The record of every robot, a list per arena of a list per robot (ideal where none was given).")
      .def_property_readonly(
          "odometry_poses",
          [](const ArenaBatch& batch) {
            // A new array on every access, filled by batch.odometryPoses in the same layout as
            // poses.
            py::array_t<float> out({static_cast<py::ssize_t>(batch.size()),
                                    static_cast<py::ssize_t>(batch.robotsPerArena()), py::ssize_t{3}});
            batch.odometryPoses(out.mutable_data());
            return out;
          },
          "What every robot's odometry measures, float32 (arenas, robots, 3): x cm, y cm, theta rad in the table "
          "frame; the true pose where ideal.");
}

}  // namespace

// Order matters: the sensor methods are added to the class registered just before, fetched with
// the smart_holder type that classh registered it with.
void defineArena(py::module_& m) {
  defineArenaClass(m);
  auto arena_class = py::reinterpret_borrow<py::class_<Arena, py::smart_holder>>(m.attr("Arena"));
  defineArenaSensors(arena_class);
  defineArenaBatch(m);
}

}  // namespace libtrq::sim::python
