#pragma once

#include <optional>

#include "libtrq/localization/records.hpp"
#include "libtrq/map/world_map.hpp"

namespace libtrq::localization {

/// Largest process noise accepted: per tick, 1 m and 2 pi rad; per metre or radian moved, 10.
/// Values below 0 stay accepted: the motion model floors each spread at 1e-6.
constexpr double kMaxProcessNoisePerTick = 1.0;
constexpr double kMaxProcessHeadingNoisePerTick = 6.283185307179586;
constexpr double kMaxProcessNoisePerUnitMoved = 10.0;
/// Largest finite observation sigma accepted, m or rad: a larger one measures nothing and
/// would spread redrawn particles beyond any table.
constexpr double kMaxObservationSigma = 1000.0;
/// Largest sensor sigma, range, and noise accepted, cm.
constexpr double kMaxSensorCm = 1e5;
constexpr int kMaxFastModeThreads = 64;

/// Throws std::invalid_argument naming the first field out of bounds and its value. The table
/// map decides whether start zones lie on the table and have free area.
void checkConfig(const LocalizationConfig& config, const std::optional<map::WorldMap>& table_map);

/// Throws std::invalid_argument naming the field: a non-finite pose value on a measured axis
/// (finite sigma), an absurdly large finite sigma, a sensor reading that is not finite.
void checkObservation(const Observation& observation);

/// Whether the adaptive cloud size is on.
inline bool kldEnabled(const LocalizationConfig& config) {
  return config.kld_min_particles != 0 || config.kld_max_particles != 0;
}

/// Whether augmented recovery is on.
inline bool recoveryEnabled(const LocalizationConfig& config) {
  return config.recovery_alpha_slow != 0.0 || config.recovery_alpha_fast != 0.0;
}

}  // namespace libtrq::localization
