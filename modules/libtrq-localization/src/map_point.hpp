#pragma once

namespace libtrq::localization {

/// A point of the table map, cm.
struct MapPoint {
  float x = 0.0F;
  float y = 0.0F;
};

}  // namespace libtrq::localization
