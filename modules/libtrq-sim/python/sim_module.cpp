#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "libtrq/hal/mock_platform_port.hpp"
#include "libtrq/sim/platform_port.hpp"

namespace py = pybind11;

namespace {

void reexportMapTypes(py::module_& m) {
  const py::module_ map_module = py::module_::import("kestrix.map");
  for (const char* name : {"WorldMap", "MapSegment", "FtmapParseError"}) {
    m.attr(name) = map_module.attr(name);
  }
}

// Routes kestrix.hal's mock driver to the platforms hosted here: the selection first, so that no
// driver object captures its platform before the selection is known.
void attachHalMockDriver() {
  const py::module_ hal = py::module_::import("kestrix.hal");
  const py::capsule selection(static_cast<const void*>(&libtrq::sim::platformSelectionPort()),
                              libtrq::hal::mock::kPlatformSelectionCapsuleName);
  hal.attr("_attach_platform_selection")(selection);
  const py::capsule port(static_cast<const void*>(&libtrq::sim::mockPlatformPort()),
                         libtrq::hal::mock::kMockPlatformCapsuleName);
  hal.attr("_attach_mock_platform")(port);
}

}  // namespace

PYBIND11_MODULE(sim, m) {
  m.doc() =
      "libtrq simulation bindings — pure 2D kinematic sim with walls, line sensors, and distance sensors. "
      "See scenes/README.md for the map file format.";
  libtrq::sim::python::defineRecords(m);
  libtrq::sim::python::defineKindsAndPorts(m);
  reexportMapTypes(m);
  libtrq::sim::python::defineImperfections(m);
  libtrq::sim::python::defineTableGeometry(m);
  libtrq::sim::python::defineSimWorld(m);
  libtrq::sim::python::defineSimBatch(m);
  libtrq::sim::python::defineArena(m);
  libtrq::sim::python::definePlatform(m);  // before the mock module: IoTape's signature names Platform
  libtrq::sim::python::defineMock(m);
  libtrq::sim::python::defineLockstepRows(m);
  attachHalMockDriver();
}
