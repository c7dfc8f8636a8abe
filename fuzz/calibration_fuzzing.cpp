#include "calibration_fuzzing.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../modules/libtrq-tunekeep/tests/working_directory.hpp"
#include "fuzz_check.hpp"
#include "libtrq/logging/logging.hpp"

namespace calibration_fuzzing {

void enterScratchDirectory() {
  static const libtrq::tunekeep::testing::TemporaryWorkingDirectory directory;
  logging::setFileThreshold("CalibrationStore.cpp", logging::LogLevel::WARN);
}

void putCalibrationFile(std::string_view contents) {
  namespace testing = libtrq::tunekeep::testing;
  std::filesystem::remove(testing::kCalibrationFile);
  if (!contents.empty()) {
    testing::writeText(testing::kCalibrationFile, std::string(contents));
  }
}

std::optional<std::string> calibrationFileContents() {
  namespace testing = libtrq::tunekeep::testing;
  if (!std::filesystem::exists(testing::kCalibrationFile)) {
    return std::nullopt;
  }
  return testing::readText(testing::kCalibrationFile);
}

namespace {

// get_readings and has_readings describe the same set alike: two values exactly when both
// entries are there (has_readings may still say yes for entries that are not numbers, which
// get_readings then refuses). A listed name need not be readable: a null key is listed as
// "null", which names no set.
void readSet(CalibrationStore& store, CalibrationType type, const std::string& name, Readable& readable) {
  const auto values = attempt([&] { return store.get_readings(type, name); });
  const auto present = attempt([&] { return store.has_readings(type, name); });
  if (!values) {
    return;
  }
  FUZZ_CHECK(values->empty() || values->size() == 2);
  FUZZ_CHECK(present.has_value() && *present == !values->empty());
  if (!values->empty()) {
    readable.thresholds[{libtrq::tunekeep::typeSectionName(type), name}] = *values;
  }
}

}  // namespace

Readable readAll(CalibrationStore& store) {
  Readable readable;
  for (const CalibrationType type : kTypes) {
    const auto names = attempt([&] { return store.get_set_names(type); });
    if (names) {
      readable.set_names[libtrq::tunekeep::typeSectionName(type)] = *names;
      for (const std::string& name : *names) {
        readSet(store, type, name, readable);
      }
    }
    readSet(store, type, "default", readable);
  }
  return readable;
}

}  // namespace calibration_fuzzing
