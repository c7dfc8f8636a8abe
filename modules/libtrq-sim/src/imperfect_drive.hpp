#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "libtrq/sim/drive_state.hpp"
#include "libtrq/sim/imperfections.hpp"
#include "libtrq/sim/records.hpp"
#include "motor_model.hpp"
#include "random_stream.hpp"

namespace libtrq::sim {

using MotorTargets = std::array<float, kMotorPorts>;

/// The drive of a real robot: motors of unequal strength, a dead band, a command latency, a
/// battery running down and wheels that slip.
class DriveImperfection {
 public:
  DriveImperfection(const Imperfections& params, std::uint64_t seed, std::uint32_t robot);

  /// The wheel speed targets (rad/s per motor port) the motors follow this tick, from the commanded
  /// ones, `elapsed_s` seconds into the run. Called once per tick: it advances the latency line.
  MotorTargets effectiveTargets(const MotorTargets& commanded, const SimMotorMap& motors, double elapsed_s);

  /// Fraction of tick `tick`'s motion lost to slip, in [0, 0.9], for the body twist of the tick
  /// (m/s, rad/s) after dt seconds. Called once per tick: it remembers the twist.
  float slipFraction(std::uint64_t tick, const BodyTwist& twist, float dt_seconds);

  /// The gain of a motor port's motor (1 for a perfect one).
  float portGain(std::uint8_t port) const { return gains_[port]; }

 private:
  float dead_band_percent_;
  float battery_sag_per_min_;
  float slip_std_;
  float slip_per_accel_;
  MotorTargets gains_{};
  std::vector<MotorTargets> latency_line_;  ///< ring of the last latency_ticks + 1 commands
  std::size_t latency_next_ = 0;
  RandomStream slip_stream_;
  float last_speed_m_s_ = 0.0F;
};

}  // namespace libtrq::sim
