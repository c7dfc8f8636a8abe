#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "libtrq/foundation/pose.hpp"
#include "libtrq/map/world_map.hpp"

namespace libtrq::localization {

/// A box of the table (m) where the robot may be, with the headings it may have there (rad,
/// heading_min_rad <= heading_max_rad; the full turn -pi..pi means any heading).
struct StartZone {
  std::string name;
  double x_min_m = 0.0;
  double y_min_m = 0.0;
  double x_max_m = 0.0;
  double y_max_m = 0.0;
  double heading_min_rad = -3.141592653589793;
  double heading_max_rad = 3.141592653589793;
};

/// Tick loop and particle filter settings, copied into the service at construction. The
/// fields after rng_seed are options that are off at their defaults: the service then draws
/// the same random numbers in the same order as without them.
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

  /// Move each particle by the odometry increment turned into its own frame (the increment in
  /// the odometry's robot frame, applied along the particle's heading) instead of in table axes.
  bool heading_aware_motion = false;
  /// Seed the first cloud over the start zones, or over the free area of the table map when
  /// there are none, instead of at the first odometry reading.
  bool global_start = false;
  /// Where a global start, relocalize() and recovery draw particles; empty: the free area of
  /// the whole table (any heading).
  std::vector<StartZone> start_zones;
  /// Augmented recovery: smoothing rates of the long- and short-term averages of the
  /// observation likelihood, 0 < slow < fast <= 1; both 0: off.
  double recovery_alpha_slow = 0.0;
  double recovery_alpha_fast = 0.0;
  /// Adaptive cloud size (KLD-sampling) between these counts; both 0: off (particle_count).
  std::int32_t kld_min_particles = 0;
  std::int32_t kld_max_particles = 0;
  double kld_epsilon = 0.05;          ///< bound on the sampling error (Kullback-Leibler distance)
  double kld_z = 2.326;               ///< upper standard-normal quantile of 1 - delta (0.99)
  double kld_bin_size_m = 0.05;       ///< histogram bin edge in x and y, m
  double kld_bin_heading_rad = 0.17453292519943295;  ///< histogram bin width in heading (10 degrees)
  /// Range readings: Gaussian sigma around the ray-cast range, cm, and the share of readings
  /// that are random (uniform over the sensor's range).
  double range_noise_cm = 2.0;
  double range_random_share = 0.05;
  /// For large clouds: counter-based random draws (a function of the seed, the operation and
  /// the particle's index) and the cloud split into fixed blocks over worker threads, so the
  /// results do not depend on the thread count. They differ from the default engine's.
  bool fast_mode = false;
  std::int32_t fast_mode_threads = 2;  ///< threads sharing the cloud in fast mode, 1 to 64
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

  /// A distance sensor's range along its ray, scored against a ray cast into the table map.
  struct RangeMeasurement {
    map::SensorOffset sensor;
    float mount_angle_rad = 0.0F;  ///< ray direction relative to the robot heading
    float range_cm = 0.0F;         ///< measured; >= max_range_cm means nothing within range
    float max_range_cm = 100.0F;
  };

  foundation::Pose pose;
  std::array<double, 3> sigma{0.001, 0.001, 0.001};
  std::vector<SurfaceMeasurement> surface_measurements;
  std::vector<RangeMeasurement> range_measurements{};
};

/// How sure the service is: the estimate with the cloud's weighted covariance (x, y, heading;
/// m and rad; headings as deviations from the circular mean, wrapped into [-pi, pi)), the
/// effective sample size 1 / sum(w^2), and the verdicts of the thresholds below.
struct Confidence {
  /// Converged: position spread sqrt(var_x + var_y) and heading spread sqrt(var_heading)
  /// both within these.
  static constexpr double kConvergedPositionM = 0.05;
  static constexpr double kConvergedHeadingRad = 0.08726646259971647;  // 5 degrees
  /// Lost: position spread beyond this, or heading spread beyond the next.
  static constexpr double kLostPositionM = 0.5;
  static constexpr double kLostHeadingRad = 0.7853981633974483;  // 45 degrees

  foundation::Pose estimate;
  std::array<std::array<double, 3>, 3> covariance{};
  double effective_sample_size = 0.0;
  std::size_t particle_count = 0;
  bool converged = false;
  bool lost = false;
  /// Share of the cloud that the last observation redrew by recovery (0 without recovery).
  double recovery_share = 0.0;
};

}  // namespace libtrq::localization
