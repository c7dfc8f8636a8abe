#pragma once

#include <cstdint>
#include <string>

namespace libtrq::sim {

/// What makes a simulated robot behave like real hardware: motor mismatch, slip, odometry and
/// IMU drift, sensor noise and faults. Every field at zero (the default, `ideal()`) switches its
/// effect off; a robot whose record is ideal steps bit for bit as one without a record. Values
/// described as "drawn once" are drawn per robot from the run's seed when the record is applied.
struct Imperfections {
  // Drive.
  float motor_gain_std = 0.0F;          ///< 1; std dev of each motor port's gain around 1, drawn once
  float dead_band_percent = 0.0F;       ///< %; commands with |percent| at or below it leave the motor idle, 0..100
  std::uint32_t latency_ticks = 0;      ///< ticks a motor command waits before the wheels see it, 0..1000
  float battery_sag_per_min = 0.0F;     ///< 1/min; fraction of the top wheel speed lost per minute run, 0..1
  float slip_std = 0.0F;                ///< 1; std dev of the fraction of a tick's motion lost to slip
  float slip_per_accel_s2_m = 0.0F;     ///< s²/m; extra slip fraction per m/s² of body acceleration
  // Odometry snapshots and IMU.
  float odometry_scale_std = 0.0F;      ///< 1; std dev of each wheel's distance scale error, drawn once
  float odometry_noise = 0.0F;          ///< 1; std dev of a tick's odometry error as a fraction of its travel
  float imu_bias_std_rad_s = 0.0F;      ///< rad/s; std dev of the gyro's zero-rate bias, drawn once
  float imu_random_walk_rad_sqrt_s = 0.0F;  ///< rad/√s; heading random walk (angle random walk)
  float imu_noise_rad = 0.0F;           ///< rad; std dev of the white noise on each heading sample
  // Line sensors (readings 0..1023).
  float line_gain_std = 0.0F;           ///< 1; std dev of each line sensor's gain around 1, drawn once
  float line_offset_std = 0.0F;         ///< counts; std dev of each line sensor's offset, drawn once
  float line_ambient = 0.0F;            ///< counts; ambient light added to every line reading (may be negative)
  float line_noise_std = 0.0F;          ///< counts; std dev of the read noise of each sample
  float worn_tape = 0.0F;               ///< 1; most a worn patch of line brightens towards the floor, 0..1
  // Distance sensors.
  float distance_noise = 0.0F;          ///< 1; std dev of the measured distance as a fraction of the distance
  float dropout_probability = 0.0F;     ///< 1; chance that a sample reads "no target", 0..1
  float spurious_probability = 0.0F;    ///< 1; chance that a sample reads a spurious short distance, 0..1
  std::uint32_t distance_latency_ticks = 0;  ///< ticks by which a distance sample lags the robot, 0..1000

  /// All effects off.
  static Imperfections ideal() { return Imperfections{}; }
  /// A well-built robot of school-competition class on a clean table.
  static Imperfections typical();
  /// A worn robot on a worn table: low battery, loose wheels, cheap sensors, bright room.
  static Imperfections harsh();

  /// True when every effect is off.
  bool isIdeal() const;
  /// Throws std::invalid_argument naming the field and its value for a negative std dev, a
  /// fraction or probability outside [0, 1], a latency above 1000 ticks or a non-finite value.
  void validate() const;
  /// The fields as "name=value" pairs separated by ", ", in declaration order.
  std::string toString() const;

  bool operator==(const Imperfections&) const = default;
};

/// The effects whose random draws come from separate streams: changing the parameters of one never
/// moves the draws of another.
enum class ImperfectionStream : std::uint32_t {
  MOTOR_GAIN = 1,
  SLIP = 2,
  ODOMETRY_SCALE = 3,
  ODOMETRY_NOISE = 4,
  IMU_BIAS = 5,
  IMU_WALK = 6,
  IMU_NOISE = 7,
  LINE_GAIN = 8,
  LINE_OFFSET = 9,
  LINE_NOISE = 10,
  WORN_TAPE = 11,
  DISTANCE_NOISE = 12,
  DISTANCE_DROPOUT = 13,
  DISTANCE_SPURIOUS = 14,
};

}  // namespace libtrq::sim
