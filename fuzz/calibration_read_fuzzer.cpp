// Calibration files from arbitrary bytes: the read functions answer consistently or raise
// the store's documented errors, and reading never changes the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calibration_fuzzing.hpp"
#include "fuzz_check.hpp"

using namespace calibration_fuzzing;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enterScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  putCalibrationFile(contents);
  readAll(CalibrationStore::instance());
  FUZZ_CHECK(calibrationFileContents().value_or("") == contents);
  return 0;
}
