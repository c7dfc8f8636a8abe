#pragma once

#include <cmath>

namespace libtrq::foundation {

/// Wraps into [-pi, pi) by fmod(a + pi, 2 pi), computed in double.
inline double wrapAngleExact(double angle_rad) {
  constexpr double kPi = 3.141592653589793;
  constexpr double kTwoPi = 6.283185307179586;
  double r = angle_rad + kPi;
  // fmod(r, 2 pi) is r itself for |r| < 2 pi; skipping the call keeps the result bit for bit.
  if (!(std::fabs(r) < kTwoPi)) {
    r = std::fmod(r, kTwoPi);
  }
  if (r < 0.0) {
    r += kTwoPi;
  }
  return r - kPi;
}

/// wrapAngleExact rounded to float32, as stored headings are.
inline float wrapAngle(float angle_rad) { return static_cast<float>(wrapAngleExact(angle_rad)); }

}  // namespace libtrq::foundation
