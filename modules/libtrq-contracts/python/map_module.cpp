/*
 * Exposes the table map types to Python as the module map: MapSegment, SensorOffset and WorldMap
 * as value records, plus line tests, parsing and loading of map files. The segment coordinates,
 * stroke width and table size pass through finiteLength both in constructors and in property
 * setters, so a NaN or infinity raises ValueError instead of entering a map. Map files that cannot
 * be read surface as FtmapParseError, which Python code can catch as ValueError.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>

#include "kestrix/bindings/value_record.hpp"
#include "libtrq/map/map_file.hpp"
#include "libtrq/map/world_map.hpp"

namespace py = pybind11;
using namespace libtrq::map;
using kestrix::bindings::field;
using kestrix::bindings::RecordFields;

namespace {

// A kind byte reads as the class constant it equals, so the repr evaluates and shows the meaning.
std::string kindText(const std::uint8_t& kind) {
  // Any kind other than LINE or WALL falls to the default case, so a repr still shows a value for
  // which the class has no constant.
  switch (kind) {
    case LINE:
      return "MapSegment.LINE";
    case WALL:
      return "MapSegment.WALL";
    default:
      // std::to_string takes the byte as an integer, so kind 7 prints as 7 rather than as a
      // character.
      return std::to_string(kind);
  }
}

// Only the kind field gets custom formatting, through kindText; the lengths use the default
// formatting of RecordFields.
const RecordFields kSegmentFields{"MapSegment",
                                  field("kind", &MapSegment::kind, &kindText),
                                  field("x1", &MapSegment::x1),
                                  field("y1", &MapSegment::y1),
                                  field("x2", &MapSegment::x2),
                                  field("y2", &MapSegment::y2),
                                  field("stroke_width_cm", &MapSegment::stroke_width_cm)};
const RecordFields kOffsetFields{"SensorOffset", field("forward_cm", &SensorOffset::forward_cm),
                                 field("strafe_cm", &SensorOffset::strafe_cm)};
// WorldMap uses this list for its repr only when it has few segments (see mapRepr), but always for
// its value semantics.
const RecordFields kMapFields{"WorldMap", field("table_width_cm", &WorldMap::table_width_cm),
                              field("table_height_cm", &WorldMap::table_height_cm),
                              field("segments", &WorldMap::segments)};

// A non-finite coordinate or size would make every wall test against the map NaN and carry
// the simulated robot's pose with it, so the map refuses one where it is built.
float finiteLength(const char* record, const char* name, float value) {
  // isfinite rejects NaN and both infinities only; zero and negative values pass, so a table of
  // width 0 is accepted.
  if (!std::isfinite(value)) {
    throw py::value_error(std::string(record) + ": " + name + " must be a finite number of centimetres, got " +
                          kestrix::bindings::float32Text(value));
  }
  return value;
}

// Gives a float member a property whose setter runs finiteLength, so seg.x1 = float('nan') raises
// ValueError and leaves the member unchanged.
template <class Class, class Record>
void defineFiniteLength(Class& cls, const char* record, const char* name, float Record::*member) {
  // record and name are captured as bare pointers, so they must outlive the binding; every caller
  // here passes string literals.
  cls.def_property(
      name, [member](const Record& r) { return r.*member; },
      [record, name, member](Record& r, float value) { r.*member = finiteLength(record, name, value); });
}

// Up to this many segments a map's repr lists them (and evaluates); a whole scene summarises.
constexpr std::size_t kSegmentsShownInRepr = 6;

// With 6 segments or fewer the record repr lists each segment; with 7 it returns the summary
// naming width, height and "with 7 segments", which does not evaluate.
std::string mapRepr(const WorldMap& w) {
  if (w.segments.size() <= kSegmentsShownInRepr) {
    return kMapFields.repr(w);
  }
  return "<WorldMap table_width_cm=" + kestrix::bindings::float32Text(w.table_width_cm) +
         " table_height_cm=" + kestrix::bindings::float32Text(w.table_height_cm) + " with " +
         std::to_string(w.segments.size()) + " segments>";
}

void defineRecords(py::module_& m) {
  // kind is stored as given, with no check against LINE or WALL; only the five lengths go through
  // finiteLength.
  auto segment = py::classh<MapSegment>(m, "MapSegment", "A painted line (kind 0) or a wall (kind 1) of the table, centimetres.")
      .def(py::init([](std::uint8_t kind, float x1, float y1, float x2, float y2, float stroke_width_cm) {
             return MapSegment{kind,
                               finiteLength("MapSegment", "x1", x1),
                               finiteLength("MapSegment", "y1", y1),
                               finiteLength("MapSegment", "x2", x2),
                               finiteLength("MapSegment", "y2", y2),
                               finiteLength("MapSegment", "stroke_width_cm", stroke_width_cm)};
           }),
           py::arg("kind") = 0, py::arg("x1") = 0.0F, py::arg("y1") = 0.0F, py::arg("x2") = 0.0F,
           py::arg("y2") = 0.0F, py::arg("stroke_width_cm") = 0.0F)
      .def_readwrite("kind", &MapSegment::kind)
      .def_property_readonly_static("LINE", [](const py::object&) { return static_cast<int>(LINE); })
      .def_property_readonly_static("WALL", [](const py::object&) { return static_cast<int>(WALL); });
  // The five lengths get their Python attributes only here, each with a checked setter; kind keeps
  // the plain def_readwrite above because it is not a length.
  for (const auto& [name, member] : {std::pair{"x1", &MapSegment::x1}, std::pair{"y1", &MapSegment::y1},
                                     std::pair{"x2", &MapSegment::x2}, std::pair{"y2", &MapSegment::y2},
                                     std::pair{"stroke_width_cm", &MapSegment::stroke_width_cm}}) {
    defineFiniteLength(segment, "MapSegment", name, member);
  }
  kSegmentFields.defineRepr(segment);
  kSegmentFields.defineValueSemantics(segment);

  // Unlike MapSegment and WorldMap, SensorOffset applies no finite check, either in its
  // constructor or on assignment.
  auto offset = py::classh<SensorOffset>(m, "SensorOffset", "A sensor's mounting point relative to the robot pose point, centimetres.")
      .def(py::init([](float forward_cm, float strafe_cm) { return SensorOffset{forward_cm, strafe_cm}; }),
           py::arg("forward_cm") = 0.0F, py::arg("strafe_cm") = 0.0F)
      .def_readwrite("forward_cm", &SensorOffset::forward_cm)
      .def_readwrite("strafe_cm", &SensorOffset::strafe_cm);
  kOffsetFields.defineRepr(offset);
  kOffsetFields.defineValueSemantics(offset);
}

void defineWorldMap(py::module_& m) {
  auto world_map = py::classh<WorldMap>(m, "WorldMap", "The table: its size and its lines and walls, centimetres.")
      .def(py::init([](float width, float height, std::vector<MapSegment> segments) {
             return WorldMap{finiteLength("WorldMap", "table_width_cm", width),
                             finiteLength("WorldMap", "table_height_cm", height), std::move(segments)};
           }),
           py::arg("table_width_cm") = 0.0F, py::arg("table_height_cm") = 0.0F,
           py::arg("segments") = std::vector<MapSegment>{})
      .def_property(
          "segments", [](const WorldMap& w) { return w.segments; },
          [](WorldMap& w, std::vector<MapSegment> segments) { w.segments = std::move(segments); },
          "The segments in map order (a list of copies; assign a new list to change them).")
      .def("is_on_line", [](const WorldMap& w, float x_cm, float y_cm) { return isOnLine(w, x_cm, y_cm); },
           py::arg("x_cm"), py::arg("y_cm"),
           "True when the point lies within max(stroke / 2, 0.75) cm of a painted line.")
      .def_static("parse", [](const std::string& text) { return parseMap(text); }, py::arg("text"),
                  "Parse the text of a map file (see scenes/README.md).")
      .def_static("load", [](const std::filesystem::path& path) { return loadMap(path.string()); },
                  py::arg("path"), "Read a map file (see scenes/README.md).")
      .def("__repr__", &mapRepr);
  // The width and height get their checked properties after the class exists; segments keeps the
  // list property defined above.
  defineFiniteLength(world_map, "WorldMap", "table_width_cm", &WorldMap::table_width_cm);
  defineFiniteLength(world_map, "WorldMap", "table_height_cm", &WorldMap::table_height_cm);
  kMapFields.defineValueSemantics(world_map);
}

}  // namespace

PYBIND11_MODULE(map, m) {
  m.doc() = "Table maps of kestrix: size, painted lines and walls, in centimetres.";
  // A MapParseError thrown from parse or load reaches Python as FtmapParseError, derived from
  // ValueError, so except ValueError also catches it.
  py::register_exception<MapParseError>(m, "FtmapParseError", PyExc_ValueError).doc() =
      "A map file or text that cannot be read; the message names file, line and fault.";
  defineRecords(m);
  defineWorldMap(m);
}
