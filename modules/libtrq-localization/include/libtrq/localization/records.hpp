#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "libtrq/foundation/pose.hpp"
#include "libtrq/map/world_map.hpp"

namespace libtrq::localization {

/// Tick loop and particle filter settings, copied into the service at construction.
struct LocalizationConfig {
  std::int32_t tick_period_ms = 10;                  ///< 10 = 100 Hz; <= 0 ticks back to back
  std::int32_t particle_count = 128;                 ///< below 1 acts as 1
  double process_translation_noise_m = 0.002;        ///< base translation sigma per tick, m
  double process_translation_noise_per_m = 0.02;     ///< extra translation sigma per metre moved
  double process_heading_noise_rad = 0.01;           ///< base heading sigma per tick, rad
  double process_heading_noise_per_rad = 0.05;       ///< extra heading sigma per radian turned
  double observation_injection_ratio = 0.35;         ///< share of the cloud redrawn per observation
  double resample_effective_sample_ratio = 0.5;      ///< resample when ESS < ratio x count
  std::uint32_t rng_seed = 0x5EED1234;
};

/// An absolute pose fix with per-axis sigma (m, m, rad); a non-finite sigma leaves its axis
/// unmeasured.
struct Observation {
  enum class SurfaceKind : std::uint8_t {
    LINE = 0,
    WALL = 1,
  };

  /// A boolean line or wall reading, scored against the table map.
  struct SurfaceMeasurement {
    SurfaceKind kind = SurfaceKind::LINE;
    map::SensorOffset sensor;
    bool detected = true;
    double sigma_cm = 1.0;  ///< below 0.001 acts as 0.001
  };

  foundation::Pose pose;
  std::array<double, 3> sigma{0.001, 0.001, 0.001};
  std::vector<SurfaceMeasurement> surface_measurements;
};

}  // namespace libtrq::localization
