/*
 * Checks, formats and presets the simulator's imperfection parameters. Two tables of pointers to
 * members let validate and toString walk the fields in loops instead of naming each one. The first
 * table holds the float parameters, each with its allowed range. The second holds the latency tick
 * counts. typical and harsh return filled-in presets, and a default-constructed value counts as
 * ideal.
 */
#include "libtrq/sim/imperfections.hpp"

#include <array>
#include <cmath>
#include <charconv>
#include <stdexcept>

namespace libtrq::sim {

namespace {

// NON_NEGATIVE allows finite values from 0 up, UNIT only [0, 1], and ANY any finite value;
// validate rejects non-finite values in all three.
enum class Range { NON_NEGATIVE, UNIT, ANY };

struct FloatField {
  const char* name;
  // Read as this->*member, so one constant table serves every instance.
  float Imperfections::*member;
  Range range;
};

struct TickField {
  const char* name;
  std::uint32_t Imperfections::*member;
};

// Upper bound for both tick fields; they are unsigned, so no lower bound is needed.
constexpr std::uint32_t kMaxLatencyTicks = 1000;

// In declaration order: toString and the error messages follow it.
constexpr std::array<FloatField, 18> kFloatFields{{
    {"motor_gain_std", &Imperfections::motor_gain_std, Range::NON_NEGATIVE},
    {"dead_band_percent", &Imperfections::dead_band_percent, Range::NON_NEGATIVE},
    {"battery_sag_per_min", &Imperfections::battery_sag_per_min, Range::UNIT},
    {"slip_std", &Imperfections::slip_std, Range::NON_NEGATIVE},
    {"slip_per_accel_s2_m", &Imperfections::slip_per_accel_s2_m, Range::NON_NEGATIVE},
    {"odometry_scale_std", &Imperfections::odometry_scale_std, Range::NON_NEGATIVE},
    {"odometry_noise", &Imperfections::odometry_noise, Range::NON_NEGATIVE},
    {"imu_bias_std_rad_s", &Imperfections::imu_bias_std_rad_s, Range::NON_NEGATIVE},
    {"imu_random_walk_rad_sqrt_s", &Imperfections::imu_random_walk_rad_sqrt_s, Range::NON_NEGATIVE},
    {"imu_noise_rad", &Imperfections::imu_noise_rad, Range::NON_NEGATIVE},
    {"line_gain_std", &Imperfections::line_gain_std, Range::NON_NEGATIVE},
    {"line_offset_std", &Imperfections::line_offset_std, Range::NON_NEGATIVE},
    {"line_ambient", &Imperfections::line_ambient, Range::ANY},
    {"line_noise_std", &Imperfections::line_noise_std, Range::NON_NEGATIVE},
    {"worn_tape", &Imperfections::worn_tape, Range::UNIT},
    {"distance_noise", &Imperfections::distance_noise, Range::NON_NEGATIVE},
    {"dropout_probability", &Imperfections::dropout_probability, Range::UNIT},
    {"spurious_probability", &Imperfections::spurious_probability, Range::UNIT},
}};

// Unsigned counts, so validate checks only the upper bound and toString prints them with
// std::to_string.
constexpr std::array<TickField, 2> kTickFields{{
    {"latency_ticks", &Imperfections::latency_ticks},
    {"distance_latency_ticks", &Imperfections::distance_latency_ticks},
}};

// The shortest text that reads back as the same float.
std::string formatValue(float value) {
  // to_chars writes no terminator, so the string is built from the range that ends at end.ptr.
  std::array<char, 32> text{};
  const std::to_chars_result end = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), end.ptr);
}

// Example message: "Imperfections: worn_tape must be within [0, 1], got 1.5".
[[noreturn]] void rejectField(const char* name, const std::string& value, const char* expected) {
  throw std::invalid_argument(std::string("Imperfections: ") + name + " must be " + expected + ", got " + value);
}

}  // namespace

// Every parameter set to a moderate value, and all of them pass validate. harsh sets the same
// fields to larger values.
Imperfections Imperfections::typical() {
  Imperfections p;
  p.motor_gain_std = 0.03F;
  p.dead_band_percent = 3.0F;
  p.latency_ticks = 1;
  p.battery_sag_per_min = 0.02F;
  p.slip_std = 0.01F;
  p.slip_per_accel_s2_m = 0.02F;
  p.odometry_scale_std = 0.01F;
  p.odometry_noise = 0.01F;
  p.imu_bias_std_rad_s = 0.002F;
  p.imu_random_walk_rad_sqrt_s = 0.0003F;
  p.imu_noise_rad = 0.002F;
  p.line_gain_std = 0.05F;
  p.line_offset_std = 10.0F;
  p.line_ambient = 20.0F;
  p.line_noise_std = 8.0F;
  p.worn_tape = 0.15F;
  p.distance_noise = 0.02F;
  p.dropout_probability = 0.01F;
  p.spurious_probability = 0.002F;
  p.distance_latency_ticks = 1;
  return p;
}

Imperfections Imperfections::harsh() {
  Imperfections p;
  p.motor_gain_std = 0.08F;
  p.dead_band_percent = 8.0F;
  p.latency_ticks = 3;
  p.battery_sag_per_min = 0.06F;
  p.slip_std = 0.04F;
  p.slip_per_accel_s2_m = 0.08F;
  p.odometry_scale_std = 0.03F;
  p.odometry_noise = 0.03F;
  p.imu_bias_std_rad_s = 0.01F;
  p.imu_random_walk_rad_sqrt_s = 0.002F;
  p.imu_noise_rad = 0.01F;
  p.line_gain_std = 0.15F;
  p.line_offset_std = 40.0F;
  p.line_ambient = 80.0F;
  p.line_noise_std = 30.0F;
  p.worn_tape = 0.4F;
  p.distance_noise = 0.06F;
  p.dropout_probability = 0.05F;
  p.spurious_probability = 0.02F;
  p.distance_latency_ticks = 3;
  return p;
}

// Ideal means equal to a default-constructed value; attachSim uses this to skip installing
// effects.
bool Imperfections::isIdeal() const { return *this == Imperfections{}; }

void Imperfections::validate() const {
  for (const FloatField& field : kFloatFields) {
    const float value = this->*field.member;
    // Checked first because a NaN fails every comparison, so the range tests below would let it
    // through.
    if (!std::isfinite(value)) {
      rejectField(field.name, formatValue(value), "a finite number");
    }
    if (field.range != Range::ANY && value < 0.0F) {
      // A negative UNIT value gets the [0, 1] message, so the reported range matches the field's.
      rejectField(field.name, formatValue(value), field.range == Range::UNIT ? "within [0, 1]" : "at least 0");
    }
    if (field.range == Range::UNIT && value > 1.0F) {
      rejectField(field.name, formatValue(value), "within [0, 1]");
    }
  }
  // The table gives dead_band_percent only a lower bound; its upper bound is checked here, so 120
  // throws with "within [0, 100]".
  if (dead_band_percent > 100.0F) {
    rejectField("dead_band_percent", formatValue(dead_band_percent), "within [0, 100]");
  }
  for (const TickField& field : kTickFields) {
    // The limit is kMaxLatencyTicks: 1000 passes and 1001 throws.
    if (this->*field.member > kMaxLatencyTicks) {
      rejectField(field.name, std::to_string(this->*field.member), "at most 1000 ticks");
    }
  }
}

std::string Imperfections::toString() const {
  std::string text;
  const auto append = [&text](const char* name, const std::string& value) {
    // The first entry gets no leading ", " separator.
    text += (text.empty() ? "" : ", ") + std::string(name) + "=" + value;
  };
  for (std::size_t i = 0; i < kFloatFields.size(); ++i) {
    append(kFloatFields[i].name, formatValue(this->*kFloatFields[i].member));
    // latency_ticks is inserted right after dead_band_percent, so the text keeps declaration order
    // although tick counts sit in their own table, e.g. "motor_gain_std=0.03, dead_band_percent=3,
    // latency_ticks=1, ...".
    if (kFloatFields[i].member == &Imperfections::dead_band_percent) {
      append("latency_ticks", std::to_string(latency_ticks));
    }
  }
  // The second tick field closes the text.
  append("distance_latency_ticks", std::to_string(distance_latency_ticks));
  return text;
}

}  // namespace libtrq::sim
