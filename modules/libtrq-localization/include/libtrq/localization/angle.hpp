#pragma once

namespace libtrq::localization {

/// Wraps into [-pi, pi) by fmod(a + pi, 2 pi), computed in double.
double wrapAngleExact(double angle_rad);

/// wrapAngleExact rounded to float32, as stored headings are.
float wrapAngle(float angle_rad);

}  // namespace libtrq::localization
