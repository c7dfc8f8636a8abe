// Test-only module: the particle filter and its random variates without the service's
// thread, for the Python tests (which recompute the arithmetic independently) and the
// benchmark script.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <vector>

#include "particle_filter.hpp"
#include "libtrq/odometry/odometry.hpp"
#include "random.hpp"

namespace py = pybind11;
using namespace libtrq::localization;

namespace {

// A fresh Engine is built from the seed on each call, so equal seeds give equal sequences that
// Python can recompute.
std::vector<double> uniformDoubles(std::uint32_t seed, std::size_t count) {
  Engine engine(seed);
  std::vector<double> values(count);
  for (double& v : values) {
    v = uniformDouble(engine);
  }
  return values;
}

// All count values come from one engine and one PolarNormal in turn, so the sequence depends on
// the seed, sigma and count only.
std::vector<double> normals(std::uint32_t seed, double sigma, std::size_t count) {
  Engine engine(seed);
  PolarNormal normal(sigma);
  std::vector<double> values(count);
  for (double& v : values) {
    v = normal(engine);
  }
  return values;
}

// Rows of (x, y, z, heading, weight).
py::array_t<double> cloud(const ParticleFilter& filter) {
  const auto& particles = filter.particles();
  // The array has one row per particle and five columns; unlike set_cloud's input, it includes z.
  py::array_t<double> rows({static_cast<py::ssize_t>(particles.size()), py::ssize_t{5}});
  // Unchecked access skips bounds checks; the loop stays within shape(0) rows and columns 0 to 4.
  auto r = rows.mutable_unchecked<2>();
  for (py::ssize_t i = 0; i < r.shape(0); ++i) {
    // i is never negative, so the cast to size_t keeps its value.
    const Particle& p = particles[static_cast<std::size_t>(i)];
    r(i, 0) = p.pose.x;
    r(i, 1) = p.pose.y;
    r(i, 2) = p.pose.z;
    r(i, 3) = p.pose.heading;
    r(i, 4) = p.weight;
  }
  return rows;
}

// A native odometry that never moves: measures the worker's own cost without Python in the loop.
class StillOdometry : public libtrq::odometry::IOdometry {
 public:
  // Every query returns zero or a default; get_heading_error returns its target unchanged,
  // consistent with a heading of 0.
  libtrq::foundation::Pose get_pose() override { return {}; }
  void update(double) override {}
  libtrq::odometry::DistanceFromOrigin get_distance_from_origin() override { return {}; }
  double get_heading() override { return 0.0; }
  double get_heading_error(double target_heading_rad) override { return target_heading_rad; }
  double get_absolute_heading() override { return 0.0; }
  double get_path_length() override { return 0.0; }
  void reset() override {}
};

}  // namespace

PYBIND11_MODULE(_localization_probe, m) {
  // Imports the main module so that the types it registers (configuration, pose, observation, map)
  // can be cast by the bindings below.
  py::module_::import("kestrix.localization");

  // Registered with IOdometry as its base, so Python can pass it where an IOdometry is expected.
  py::classh<StillOdometry, libtrq::odometry::IOdometry>(m, "StillOdometry").def(py::init<>());

  m.def("uniform_doubles", &uniformDoubles, py::arg("seed"), py::arg("count"));
  m.def("normals", &normals, py::arg("seed"), py::arg("sigma"), py::arg("count"));

  py::classh<ParticleFilter>(m, "ParticleFilter")
      .def(py::init([](const LocalizationConfig& config, const py::object& table_map) {
             std::optional<libtrq::map::WorldMap> map_copy;
             if (!table_map.is_none()) {
               map_copy = table_map.cast<libtrq::map::WorldMap>();
             }
             return ParticleFilter(config, std::move(map_copy));
           }),
           py::arg("config"), py::arg("table_map") = py::none())
      .def("seed_cloud", &ParticleFilter::seedCloud, py::arg("pose"), py::arg("spread_x"), py::arg("spread_y"),
           py::arg("spread_heading"))
      .def(
          "predict",
          [](ParticleFilter& f, float dx, float dy, float dh) { f.predict(libtrq::foundation::Pose{dx, dy, 0.0F, dh}); },
          py::arg("dx"), py::arg("dy"), py::arg("dh"))
      .def(
          "predict_in_frame",
          [](ParticleFilter& f, float dx, float dy, float dh, float odometry_heading) {
            // Passes the odometry's heading to the two-argument predict, so the step is taken in
            // that frame.
            f.predict(libtrq::foundation::Pose{dx, dy, 0.0F, dh}, odometry_heading);
          },
          py::arg("dx"), py::arg("dy"), py::arg("dh"), py::arg("odometry_heading"))
      .def("seed_global", [](ParticleFilter& f) { f.seedGlobal(); })
      // Rows of (x, y, heading, weight).
      .def(
          "set_cloud",
          [](ParticleFilter& f, const py::array_t<double, py::array::c_style | py::array::forcecast>& rows) {
            // forcecast turns any numeric dtype into C-ordered doubles. Each row must have at
            // least four columns, and unchecked access does not verify this.
            auto r = rows.unchecked<2>();
            std::vector<Particle> particles;
            for (py::ssize_t i = 0; i < r.shape(0); ++i) {
              // Columns are x, y, heading and weight; z is set to 0, and the weight stays a
              // double.
              particles.push_back(Particle{libtrq::foundation::Pose{static_cast<float>(r(i, 0)),
                                                                    static_cast<float>(r(i, 1)), 0.0F,
                                                                    static_cast<float>(r(i, 2))},
                                           r(i, 3)});
            }
            // The whole list replaces the filter's cloud in one call.
            f.setParticles(std::move(particles));
          },
          py::arg("rows"))
      .def("confidence", &ParticleFilter::confidence)
      .def("apply_observation", &ParticleFilter::applyObservation, py::arg("observation"))
      // The same operations repeated natively: their cost without the per-call binding overhead.
      .def(
          "predict_repeatedly",
          [](ParticleFilter& f, float dx, float dy, float dh, int times) {
            // Runs the predictions natively so the timing excludes the per-call binding cost;
            // times of zero or less does nothing.
            for (int i = 0; i < times; ++i) {
              f.predict(libtrq::foundation::Pose{dx, dy, 0.0F, dh});
            }
          },
          py::arg("dx"), py::arg("dy"), py::arg("dh"), py::arg("times"))
      .def(
          "apply_observation_repeatedly",
          [](ParticleFilter& f, const Observation& observation, int times) {
            // Each pass reapplies the same observation to the current cloud, so the passes
            // compound rather than repeat one result.
            for (int i = 0; i < times; ++i) {
              f.applyObservation(observation);
            }
          },
          py::arg("observation"), py::arg("times"))
      .def_property_readonly("estimate", &ParticleFilter::estimate)
      .def_property_readonly("particles", &cloud);
}
