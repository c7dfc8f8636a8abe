#pragma once

#include <cmath>
#include <cstdint>

#include "mersenne_twister.hpp"

namespace libtrq::localization {

/// The service's engine: MT19937 with the standard seeding.
using Engine = MersenneTwister;

/// Uniform double in [0, 1) from two consecutive 32-bit outputs a, b:
/// (b * 2^21 + a / 2^11) * 2^-53. Written out because std::generate_canonical combines the
/// words differently.
template <typename Words>
double uniformDouble(Words& engine) {
  const std::uint64_t a = static_cast<std::uint32_t>(engine());
  const std::uint64_t b = static_cast<std::uint32_t>(engine());
  // Below 2^53, so the signed conversion (one instruction) is exact.
  return static_cast<double>(static_cast<std::int64_t>((b << 21) + (a >> 11))) * 0x1.0p-53;
}

/// N(0, sigma) by the Marsaglia polar method. Each call pair yields u * f first and keeps
/// v * f as the spare for the next call.
class PolarNormal {
 public:
  explicit PolarNormal(double sigma) : sigma_(sigma) {}

  template <typename Words>
  double operator()(Words& engine) {
    if (has_spare_) {
      has_spare_ = false;
      return sigma_ * spare_;
    }
    double u = 0.0;
    double v = 0.0;
    double s = 0.0;
    do {
      u = 2.0 * uniformDouble(engine) - 1.0;
      v = 2.0 * uniformDouble(engine) - 1.0;
      s = u * u + v * v;
    } while (!(s < 1.0 && u != 0.0 && v != 0.0));

    double log_s = 0.0;
    if (s <= 1e-4) {
      // Scaling by a power of two is exact and u * f, v * f are the same quantities, so this
      // branch changes only how ln s and f round (ln of the scaled s plus k ln 4); the
      // fixed draw sequence depends on those bits.
      int exponent = 0;
      std::frexp(std::fmax(std::fabs(u), std::fabs(v)), &exponent);
      u = std::ldexp(u, -exponent);
      v = std::ldexp(v, -exponent);
      s = u * u + v * v;
      log_s = std::log(s) + exponent * 1.3862943611198906;
    } else {
      log_s = std::log(s);
    }
    const double f = std::sqrt(-2.0 * log_s / s);
    spare_ = v * f;
    has_spare_ = true;
    return sigma_ * (u * f);
  }

 private:
  double sigma_;
  double spare_ = 0.0;
  bool has_spare_ = false;
};

}  // namespace libtrq::localization
