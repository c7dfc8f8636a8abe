/*
 * Distorts a robot's drive through two calls made once per tick. effectiveTargets delays the
 * commanded wheel speeds through a ring, zeroes those inside a dead band, and scales the rest by a
 * per-motor gain and a falling supply. slipFraction turns the change in body speed, plus a random
 * part, into a fraction of motion lost. Motor gains are drawn once at construction and stay fixed
 * afterwards.
 */
#include "imperfect_drive.hpp"

#include <algorithm>
#include <cmath>

namespace libtrq::sim {

namespace {

// Cap on slip, so the kept fraction 1 - slip is at least 0.1.
constexpr float kMostSlip = 0.9F;

}  // namespace

DriveImperfection::DriveImperfection(const Imperfections& params, std::uint64_t seed, std::uint32_t robot)
    : dead_band_percent_(params.dead_band_percent),
      battery_sag_per_min_(params.battery_sag_per_min),
      slip_std_(params.slip_std),
      slip_per_accel_(params.slip_per_accel_s2_m),
      latency_line_(params.latency_ticks + 1U),
      slip_stream_(seed, robot, ImperfectionStream::SLIP) {
  const RandomStream gain_stream(seed, robot, ImperfectionStream::MOTOR_GAIN);
  for (std::uint8_t port = 0; port < kMotorPorts; ++port) {
    // A motor never runs backwards because of its tolerance.
    gains_[port] = std::max(0.0F, 1.0F + params.motor_gain_std * static_cast<float>(gain_stream.normal(port)));
  }
}

MotorTargets DriveImperfection::effectiveTargets(const MotorTargets& commanded, const SimMotorMap& motors,
                                                 double elapsed_s) {
  latency_line_[latency_next_] = commanded;
  latency_next_ = (latency_next_ + 1U) % latency_line_.size();
  // The slot written latency_ticks calls ago is the one written next.
  const MotorTargets& seen = latency_line_[latency_next_];
  // A 5 percent dead band of a 20 rad/s top speed idles any target of magnitude up to 1 rad/s.
  const float dead_band = dead_band_percent_ / 100.0F * std::fabs(motors.max_wheel_velocity_rad_s);
  // Supply falls linearly with run time and stops at zero: a sag of 0.02 per minute gives 0.99 at
  // 30 s.
  const float supply =
      std::max(0.0F, 1.0F - battery_sag_per_min_ * static_cast<float>(elapsed_s / 60.0));
  MotorTargets targets{};
  for (std::uint8_t port = 0; port < kMotorPorts; ++port) {
    const bool idle = dead_band_percent_ > 0.0F && std::fabs(seen[port]) <= dead_band;
    targets[port] = idle ? 0.0F : seen[port] * gains_[port] * supply;
  }
  return targets;
}

float DriveImperfection::slipFraction(std::uint64_t tick, const BodyTwist& twist, float dt_seconds) {
  const float speed = std::sqrt(twist.vx * twist.vx + twist.vy * twist.vy);
  // The speed is remembered before the early return, so the next call measures its change from
  // this tick.
  const float acceleration = std::fabs(speed - last_speed_m_s_) / dt_seconds;
  last_speed_m_s_ = speed;
  if (slip_std_ == 0.0F && slip_per_accel_ == 0.0F) {
    return 0.0F;
  }
  // The absolute value of a normal draw, so the random part only ever loses motion.
  const float random_part = slip_std_ * static_cast<float>(std::fabs(slip_stream_.normal(tick)));
  return std::min(kMostSlip, random_part + slip_per_accel_ * acceleration);
}

}  // namespace libtrq::sim
