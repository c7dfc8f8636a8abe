/*
 * Test helpers: a guard that moves the process into a new temporary directory for a test's
 * lifetime, the calibration file name relative to that directory, and byte-exact text writing and
 * reading.
 */
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace libtrq::tunekeep::testing {

/// Runs a test inside a fresh temporary directory: the store and the logging resolve their
/// files against the working directory.
class TemporaryWorkingDirectory {
 public:
  TemporaryWorkingDirectory() : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tunekeep-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, so pattern then holds the created
    // path.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
    std::filesystem::current_path(path_);
  }
  ~TemporaryWorkingDirectory() {
    // The working directory is restored before deleting. Errors are swallowed so the destructor
    // cannot throw.
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would restore the directory and delete it twice.
  TemporaryWorkingDirectory(const TemporaryWorkingDirectory&) = delete;
  TemporaryWorkingDirectory& operator=(const TemporaryWorkingDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

inline const std::filesystem::path kCalibrationFile = "kestix.calibration.yml";

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  // Binary mode avoids newline translation. The temporary stream is flushed and closed at the end
  // of the statement.
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::filesystem::path& path) {
  // A missing file gives an empty string, since the stream yields no characters.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace libtrq::tunekeep::testing
