/*
 * Wraps an angle onto the turn around 0, from -pi to pi, in double; the float overload widens,
 * wraps and narrows.
 */
#include "libtrq/localization/angle.hpp"

#include <cmath>

namespace libtrq::localization {

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
}  // namespace

double wrapAngleExact(double angle_rad) {
  double r = std::fmod(angle_rad + kPi, kTwoPi);
  // fmod keeps a negative input's sign, so one turn is added: for -4 rad, fmod(-0.858, 2pi) =
  // -0.858, plus 2pi is 5.425, minus pi gives 2.283.
  if (r < 0.0) {
    r += kTwoPi;
  }
  return r - kPi;
}

float wrapAngle(float angle_rad) { return static_cast<float>(wrapAngleExact(angle_rad)); }

}  // namespace libtrq::localization
