#pragma once

// The one CamelCase file name of the tree: the design notes fix "CalibrationStore" as its name.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "libtrq/tunekeep/calibration_type.hpp"

namespace libtrq::tunekeep {

/// Threshold pairs per sensor type and set name, kept in "./kestix.calibration.yml".
/// Nothing is cached: every call reads the file taken against the current working directory,
/// and a store replaces the file atomically, so readers see either the old or the new document.
/// Stores of several processes are serialised by an advisory lock on the file's directory.
/// Errors met in the file's content name the file ("<path>: yaml-cpp: error at ..."), except
/// the library's conversion errors, whose text is kept as the library gives it.
class CalibrationStore {
 public:
  static CalibrationStore& instance();

  /// A store over another file than "./kestix.calibration.yml", for tools and tests that must
  /// not depend on the working directory; the file's rules are the same.
  explicit CalibrationStore(std::filesystem::path path) : path_(std::move(path)) {}

  CalibrationStore(const CalibrationStore&) = delete;
  CalibrationStore& operator=(const CalibrationStore&) = delete;

  /// Adds or overwrites the set's thresholds. Throws on a malformed file (left untouched): a
  /// sequence where a mapping is needed, a key the store looks up that appears twice. Throws,
  /// keeping the old file, when the new text would not read back as the same document, and when
  /// the new file cannot be written.
  void store_readings(CalibrationType type, float whiteThreshold, float blackThreshold,
                      const std::string& setName);

  /// [white, black] of the set, or empty when the file, section or set does not exist.
  std::vector<float> get_readings(CalibrationType type, const std::string& setName) const;

  /// Whether the set has both threshold entries, whatever their values.
  bool has_readings(CalibrationType type, const std::string& setName) const;

  /// Names of the type's sets in file order.
  std::vector<std::string> get_set_names(CalibrationType type) const;

 private:
  CalibrationStore() : CalibrationStore("./kestix.calibration.yml") {}

  const std::filesystem::path path_;
};

}  // namespace libtrq::tunekeep
