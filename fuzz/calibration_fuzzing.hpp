#pragma once

// What the calibration fuzz targets share: a private working directory holding the store's
// file, and the file's contents as the public read functions see them.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libtrq/tunekeep/CalibrationStore.hpp"
#include "libtrq/tunekeep/calibration_type.hpp"

namespace calibration_fuzzing {

using libtrq::tunekeep::CalibrationStore;
using libtrq::tunekeep::CalibrationType;

/// One type per section: the two named ones and a value without a name (the unknown section).
inline constexpr CalibrationType kTypes[] = {libtrq::tunekeep::IR_SENSOR, libtrq::tunekeep::CAMERA,
                                             static_cast<CalibrationType>(2)};

/// Moves the process into a fresh temporary directory for the whole run (the store uses
/// "./kestix.calibration.yml") and keeps the store's INFO records off the console.
void enterScratchDirectory();

/// Replaces the calibration file with `contents`; no file at all when `contents` is empty.
void putCalibrationFile(std::string_view contents);

/// The file's bytes, or nothing when there is no file.
std::optional<std::string> calibrationFileContents();

/// The result of `read`, or nothing when it throws one of the errors the store documents for
/// malformed or unreadable files (all std::runtime_error). Anything else escapes and is a
/// finding.
template <typename Read>
auto attempt(Read read) -> std::optional<decltype(read())> {
  try {
    return read();
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

/// Equal thresholds; NaN reads back as NaN.
inline bool sameValues(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) {
      return false;
    }
  }
  return true;
}

/// Everything the read functions can tell about the file, per section name.
struct Readable {
  std::map<std::string, std::vector<std::string>> set_names;                      ///< where listable
  std::map<std::pair<std::string, std::string>, std::vector<float>> thresholds;  ///< where readable
};

/// Reads every section's set names and every listed set's thresholds. Checks on the way that
/// the read functions agree with each other.
Readable readAll(CalibrationStore& store);

}  // namespace calibration_fuzzing
