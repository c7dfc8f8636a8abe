/*
 * Checks a localization configuration and each observation before use, and throws
 * std::invalid_argument for the first bad field with a message giving the field, the rule it broke
 * and its value. The range helpers write their test negated, as !(in range), so NaN fails wherever
 * a range is asked for. checkConfig tests groups in a fixed order (process noise, recovery,
 * adaptive size, sensors, thread count, then where poses are drawn from), and that order decides
 * which field a config with several faults is refused for.
 */
#include "input_checks.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "pose_sampler.hpp"

namespace libtrq::localization {

namespace {

/// A number as Python prints it: the shortest text that reads back, "11.0" for a whole double.
std::string numberText(double value) {
  // Special values get fixed spellings, so only finite values reach to_chars.
  if (std::isnan(value)) {
    return "nan";
  }
  if (std::isinf(value)) {
    return value > 0 ? "inf" : "-inf";
  }
  // The shortest round-trip form of a double takes at most 24 characters (for example
  // -2.2250738585072014e-308), so 32 is enough.
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  std::string text(digits, end);
  // to_chars prints a whole number without a point: 11.0 becomes "11" and then "11.0", while 1e20
  // prints as "1e+20" and stays unchanged.
  if (text.find_first_of(".en") == std::string::npos) {
    text += ".0";
  }
  return text;
}

// Integers print as they are, with no ".0", for example "got 0" for kld_min_particles.
std::string numberText(std::int32_t value) { return std::to_string(value); }
std::string numberText(float value) { return numberText(static_cast<double>(value)); }

// Every message has the form "<field> must be <rule>, got <value>"; the function never returns.
template <class Value>
[[noreturn]] void refuse(const std::string& field, Value value, const std::string& rule) {
  throw std::invalid_argument(field + " must be " + rule + ", got " + numberText(value));
}

void requireWithin(const char* field, double value, double low, double high, const char* unit) {
  // Infinities fall outside any finite bounds, and NaN fails both comparisons. The bounds are
  // written with stream defaults, so 0 and 1 print as "0" and "1".
  if (!(value >= low && value <= high)) {
    std::ostringstream rule;
    rule << "a finite number from " << low << " to " << high << " " << unit;
    refuse(field, value, rule.str());
  }
}

void requirePositive(const char* field, double value, double high) {
  // The range is (0, high]: 0 is refused, and high itself is allowed.
  if (!(value > 0.0 && value <= high)) {
    std::ostringstream rule;
    rule << "a finite number above 0 and at most " << high;
    refuse(field, value, rule.str());
  }
}

// A negative noise is not refused: the motion model floors every spread at 1e-6, as it always has.
void requireFiniteAtMost(const char* field, double value, double high, const char* unit) {
  // There is no lower bound, so isfinite is needed here to refuse -infinity, which would otherwise
  // pass the <= test.
  if (!(std::isfinite(value) && value <= high)) {
    std::ostringstream rule;
    rule << "finite and at most " << high << " " << unit;
    refuse(field, value, rule.str());
  }
}

void checkProcessNoise(const LocalizationConfig& c) {
  requireFiniteAtMost("process_translation_noise_m", c.process_translation_noise_m, kMaxProcessNoisePerTick, "m");
  requireFiniteAtMost("process_translation_noise_per_m", c.process_translation_noise_per_m,
                      kMaxProcessNoisePerUnitMoved, "m per m moved");
  requireFiniteAtMost("process_heading_noise_rad", c.process_heading_noise_rad, kMaxProcessHeadingNoisePerTick,
                      "rad");
  requireFiniteAtMost("process_heading_noise_per_rad", c.process_heading_noise_per_rad,
                      kMaxProcessNoisePerUnitMoved, "rad per rad turned");
}

void checkRecovery(const LocalizationConfig& c) {
  // With both alphas at 0, recovery is off and neither alpha is checked.
  if (!recoveryEnabled(c)) {
    return;
  }
  requirePositive("recovery_alpha_slow", c.recovery_alpha_slow, 1.0);
  requirePositive("recovery_alpha_fast", c.recovery_alpha_fast, 1.0);
  // Both alphas are already in (0, 1], so this only refuses slow >= fast, for example 0.1 and 0.1.
  if (!(c.recovery_alpha_slow < c.recovery_alpha_fast)) {
    std::ostringstream text;
    text << "recovery_alpha_slow (" << numberText(c.recovery_alpha_slow) << ") must be below recovery_alpha_fast ("
         << numberText(c.recovery_alpha_fast) << "): the long-term average is the slower one";
    throw std::invalid_argument(text.str());
  }
}

void checkKld(const LocalizationConfig& c) {
  // The bin and confidence parameters are checked even when the adaptive size is off, because this
  // comes before the enabled test.
  requirePositive("kld_epsilon", c.kld_epsilon, 1.0);
  requirePositive("kld_z", c.kld_z, 10.0);
  requirePositive("kld_bin_size_m", c.kld_bin_size_m, 1000.0);
  requirePositive("kld_bin_heading_rad", c.kld_bin_heading_rad, 6.283185307179586);
  if (!kldEnabled(c)) {
    return;
  }
  // min 0 with max 500 counts as enabled, since max is non-zero, and is refused here.
  if (c.kld_min_particles < 1) {
    refuse("kld_min_particles", c.kld_min_particles, "at least 1 when the adaptive cloud size is on");
  }
  // min 100 with max 0 also counts as enabled and is refused here.
  if (c.kld_max_particles < c.kld_min_particles) {
    std::ostringstream text;
    text << "kld_min_particles (" << c.kld_min_particles << ") must not be above kld_max_particles ("
         << c.kld_max_particles << ")";
    throw std::invalid_argument(text.str());
  }
}

void checkSensors(const LocalizationConfig& c) {
  // Sensor parameters are always checked, whether or not any sensor is used.
  requirePositive("range_noise_cm", c.range_noise_cm, kMaxSensorCm);
  requireWithin("range_random_share", c.range_random_share, 0.0, 1.0, "(a share)");
}

void checkWhereToDraw(const LocalizationConfig& c, const std::optional<map::WorldMap>& table_map) {
  // A source of poses is only needed when something draws poses: a global start, recovery, or
  // given start zones.
  const bool draws = c.global_start || recoveryEnabled(c) || !c.start_zones.empty();
  if (!draws) {
    return;
  }
  if (!PoseSampler::available(c.start_zones, table_map)) {
    throw std::invalid_argument(std::string(c.global_start ? "global_start" : "recovery_alpha_slow") +
                                " needs start_zones or a table_map with a positive table size to draw poses over");
  }
  // The temporary sampler is discarded at once; only its construction matters here.
  PoseSampler(c.start_zones, table_map);  // throws for a zone at fault
}

void checkAxis(const char* field, double value, double sigma, const char* sigma_field) {
  // A non-finite sigma marks the axis as unmeasured, so its value may be anything: with sigma[2] =
  // inf, a NaN heading passes.
  if (std::isfinite(sigma) && !std::isfinite(value)) {
    std::ostringstream rule;
    rule << "finite on an axis that the observation measures (" << sigma_field << " = " << numberText(sigma)
         << "; a non-finite sigma leaves the axis unmeasured)";
    refuse(field, value, rule.str());
  }
}

// A finite sigma at or below 0 is not refused: spreads are floored at 1e-6, as they always were.
void checkSigma(const char* field, double sigma) {
  // Non-finite sigmas pass, since they mark unmeasured axes; only finite values above 1000 are
  // refused.
  if (std::isfinite(sigma) && sigma > kMaxObservationSigma) {
    std::ostringstream rule;
    rule << "at most " << kMaxObservationSigma << " (m or rad), or non-finite for an unmeasured axis";
    refuse(field, sigma, rule.str());
  }
}

void requireFiniteReading(const std::string& field, double value) {
  if (!std::isfinite(value)) {
    refuse(field, value, "finite");
  }
}

}  // namespace

// Each check throws on its first failure, so the groups run in this order and later groups are
// only reached when earlier ones pass.
void checkConfig(const LocalizationConfig& config, const std::optional<map::WorldMap>& table_map) {
  checkProcessNoise(config);
  checkRecovery(config);
  checkKld(config);
  checkSensors(config);
  // The thread count must lie in [1, 64], with both ends included.
  if (config.fast_mode_threads < 1 || config.fast_mode_threads > kMaxFastModeThreads) {
    refuse("fast_mode_threads", config.fast_mode_threads, "from 1 to " + std::to_string(kMaxFastModeThreads));
  }
  checkWhereToDraw(config, table_map);
}

void checkObservation(const Observation& o) {
  checkSigma("sigma[0] (x)", o.sigma[0]);
  checkSigma("sigma[1] (y)", o.sigma[1]);
  checkSigma("sigma[2] (heading)", o.sigma[2]);
  checkAxis("pose.x", o.pose.x, o.sigma[0], "sigma[0]");
  checkAxis("pose.y", o.pose.y, o.sigma[1], "sigma[1]");
  checkAxis("pose.heading", o.pose.heading, o.sigma[2], "sigma[2]");
  for (std::size_t i = 0; i < o.surface_measurements.size(); ++i) {
    const auto& m = o.surface_measurements[i];
    // The index is part of the field name, for example "surface_measurements[2].strafe_cm".
    const std::string name = "surface_measurements[" + std::to_string(i) + "]";
    requireFiniteReading(name + ".forward_cm", m.sensor.forward_cm);
    requireFiniteReading(name + ".strafe_cm", m.sensor.strafe_cm);
    if (!(m.sigma_cm <= kMaxSensorCm) || std::isnan(m.sigma_cm)) {
      refuse(name + ".sigma_cm", m.sigma_cm, "finite and at most 1e5 cm");
    }
  }
  for (std::size_t i = 0; i < o.range_measurements.size(); ++i) {
    const auto& m = o.range_measurements[i];
    const std::string name = "range_measurements[" + std::to_string(i) + "]";
    requireFiniteReading(name + ".forward_cm", m.sensor.forward_cm);
    requireFiniteReading(name + ".strafe_cm", m.sensor.strafe_cm);
    requireFiniteReading(name + ".mount_angle_rad", m.mount_angle_rad);
    // The negated test refuses NaN, 0, negative values and anything above 1e5 cm.
    if (!(m.max_range_cm > 0.0F && m.max_range_cm <= kMaxSensorCm)) {
      refuse(name + ".max_range_cm", m.max_range_cm, "above 0 and at most 1e5 cm");
    }
    // The first test refuses NaN and negative ranges, the second +infinity. A range above
    // max_range_cm is not refused: 250 with a maximum of 200 passes.
    if (!(m.range_cm >= 0.0F) || !std::isfinite(m.range_cm)) {
      refuse(name + ".range_cm", m.range_cm, "a finite distance of at least 0 cm");
    }
  }
}

}  // namespace libtrq::localization
