#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "libtrq/tunekeep/calibration_type.hpp"

namespace libtrq::tunekeep {

/// Threshold pairs per sensor type and set name, kept in "./kestix.calibration.yml".
/// Nothing is cached: every call reads the file taken against the current working directory,
/// and a store replaces the file atomically, so readers see either the old or the new document.
class CalibrationStore {
 public:
  static CalibrationStore& instance();

  CalibrationStore(const CalibrationStore&) = delete;
  CalibrationStore& operator=(const CalibrationStore&) = delete;

  /// Adds or overwrites the set's thresholds. Throws on a malformed file (left untouched) and
  /// when the new file cannot be written.
  void store_readings(CalibrationType type, float whiteThreshold, float blackThreshold,
                      const std::string& setName);

  /// [white, black] of the set, or empty when the file, section or set does not exist.
  std::vector<float> get_readings(CalibrationType type, const std::string& setName) const;

  /// Whether the set has both threshold entries, whatever their values.
  bool has_readings(CalibrationType type, const std::string& setName) const;

  /// Names of the type's sets in file order.
  std::vector<std::string> get_set_names(CalibrationType type) const;

 private:
  CalibrationStore() = default;

  const std::filesystem::path path_{"./kestix.calibration.yml"};
};

}  // namespace libtrq::tunekeep
