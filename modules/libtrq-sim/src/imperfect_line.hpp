#pragma once

#include <array>
#include <cstdint>

#include "libtrq/sim/imperfections.hpp"
#include "libtrq/sim/records.hpp"
#include "random_stream.hpp"

namespace libtrq::sim {

/// Infrared line sensors of a real robot: each with its own gain and offset, ambient light, read
/// noise, and a painted line worn in patches (the same patches for every robot of a seed).
class LineImperfection {
 public:
  LineImperfection(const Imperfections& params, std::uint64_t seed, std::uint32_t robot);

  /// The reading of the sensor on `port` at map point `point` in tick `tick`, from its ideal
  /// reading `ideal` (0 on the line, 1023 off it).
  std::uint16_t reading(std::uint16_t ideal, std::uint8_t port, const Vec2& point, std::uint64_t tick) const;

  /// How far the line at a map point has worn towards the floor's brightness, in [0, worn_tape].
  float wear(const Vec2& point) const;

 private:
  /// A sensor's gain and offset (counts, ambient light included), side by side: one cache line per read.
  struct Calibration {
    float gain = 1.0F;
    float offset = 0.0F;
  };

  float noise_;
  float worn_tape_;
  RandomStream noise_stream_;
  RandomStream tape_stream_;
  std::array<Calibration, 256> calibration_{};  ///< per analog port, last: only the ports read are touched
};

}  // namespace libtrq::sim
