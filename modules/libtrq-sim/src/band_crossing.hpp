#pragma once

#include <algorithm>
#include <optional>

namespace libtrq::sim {

/// The other coordinate's extent, low then high, over the part of a segment that lies in a band.
struct CrossingExtent {
  double lo;
  double hi;
};

/// Where the segment from (p0, q0) to (p1, q1) runs through the band band_lo <= p <= band_hi:
/// the smallest and largest q of that part, or nothing when the segment misses the band. Both
/// grids (walls and robots) walk a ray band by band with it, rows or columns alike.
inline std::optional<CrossingExtent> bandCrossing(double p0, double p1, double q0, double q1, double band_lo,
                                                  double band_hi) {
  const double span = p1 - p0;
  double t_lo = 0.0;
  double t_hi = 1.0;
  if (span != 0.0) {
    const double ta = (band_lo - p0) / span;
    const double tb = (band_hi - p0) / span;
    t_lo = std::max(0.0, std::min(ta, tb));
    t_hi = std::min(1.0, std::max(ta, tb));
  } else if (p0 < band_lo || p0 > band_hi) {
    return std::nullopt;
  }
  if (t_lo > t_hi) {
    return std::nullopt;
  }
  const double qa = q0 + (q1 - q0) * t_lo;
  const double qb = q0 + (q1 - q0) * t_hi;
  return CrossingExtent{std::min(qa, qb), std::max(qa, qb)};
}

}  // namespace libtrq::sim
