// Calibration data that must never be lost: layouts the store cannot read without guessing
// raise and leave the file as it was; a store never writes text that reads back differently;
// concurrent writers are serialised; errors met in the file name it.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "atomic_file.hpp"
#include "libtrq/tunekeep/CalibrationStore.hpp"
#include "working_directory.hpp"

namespace libtrq::tunekeep {
namespace {

using testing::kCalibrationFile;
using testing::readText;
using testing::writeText;

// Shares the default-path store and a fresh working directory with each test.
class StoreSafetyTest : public ::testing::Test {
 protected:
  // Every operation raises a YAML::RepresentationException whose text holds `fragment`; the
  // file stays byte-identical and alone in its directory.
  void expectEveryOperationRefuses(const std::string& content, const std::string& fragment) {
    writeText(kCalibrationFile, content);
    // Works with any callable. A call that returns is a failure, and a RepresentationException
    // must carry the fragment; any other exception escapes and fails the test.
    const auto expectRefused = [&](auto operation) {
      try {
        operation();
        ADD_FAILURE() << "no error for " << content;
      } catch (const YAML::RepresentationException& error) {
        EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos) << error.what();
      }
    };
    expectRefused([&] { store.store_readings(IR_SENSOR, 1.0f, 2.0f, "night"); });
    expectRefused([&] { store.get_readings(IR_SENSOR, "night"); });
    expectRefused([&] { store.has_readings(IR_SENSOR, "night"); });
    EXPECT_EQ(readText(kCalibrationFile), content);
    // A count of one means no temporary or lock file was left beside the calibration file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 1);
  }

  CalibrationStore& store = CalibrationStore::instance();
  testing::TemporaryWorkingDirectory directory;
};

class SequenceLevelTest : public StoreSafetyTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SequenceLevelTest, IsMalformedInsteadOfBecomingAnIndexKeyedMapping) {
  expectEveryOperationRefuses(GetParam(), "a mapping is needed, found a sequence");
}

// A sequence stands where a mapping is needed: at the document root, at root, at the section, and
// at a set.
INSTANTIATE_TEST_SUITE_P(Tunekeep, SequenceLevelTest,
                         ::testing::Values("- root\n", "root: [ir-calibration]\n",
                                           "root:\n  ir-calibration: [night, day]\n",
                                           "root:\n  ir-calibration:\n    night: [1, 2]\n"));

class DuplicateKeyTest : public StoreSafetyTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DuplicateKeyTest, RaisesInsteadOfPickingOne) {
  expectEveryOperationRefuses(GetParam(), "appears more than once");
}

// Duplicates at each level the store looks up: the legacy pair, the section key, a set name and
// keys inside a set.
INSTANTIATE_TEST_SUITE_P(
    Tunekeep, DuplicateKeyTest,
    ::testing::Values(
        "root:\n  ir-calibration:\n    white_tresh: 1\n    black_tresh: 2\n    white_tresh: 3\n    black_tresh: 4\n",
        "root:\n  ir-calibration: {white_tresh: 1, black_tresh: 2, black_tresh: 4}\n",
        "root:\n  ir-calibration:\n    night: {white_tresh: 1, black_tresh: 2}\n    night: {}\n",
        "root:\n  ir-calibration:\n    night: {white_tresh: 1, black_tresh: 2, black_tresh: 3}\n",
        "root:\n  ir-calibration: {}\n  ir-calibration: {}\n"));

TEST_F(StoreSafetyTest, DuplicatesTheStoreDoesNotLookUpAreKept) {
  writeText(kCalibrationFile, "note: 1\nnote: 2\nroot:\n  ir-calibration:\n    day: {x: 1, x: 2}\n");
  store.store_readings(IR_SENSOR, 1.0f, 2.0f, "night");
  // The duplicate "note" and "x" keys lie outside what the store looks up, so they are written
  // back unchanged.
  EXPECT_EQ(readText(kCalibrationFile),
            "note: 1\nnote: 2\nroot:\n  ir-calibration:\n    day: {x: 1, x: 2}\n    night:\n"
            "      white_tresh: 1\n      black_tresh: 2");
}

class UnfaithfulRewriteTest : public StoreSafetyTest,
                              public ::testing::WithParamInterface<std::string> {};

TEST_P(UnfaithfulRewriteTest, RaisesAndKeepsTheOldFile) {
  writeText(kCalibrationFile, GetParam());
  try {
    store.store_readings(IR_SENSOR, 1500.0f, 300.0f, "default");
    FAIL() << "stored";
  } catch (const std::runtime_error& error) {
    // rfind from position 0 tests that the message starts with the file path, written with a "./"
    // prefix.
    EXPECT_EQ(std::string(error.what()).rfind("./kestix.calibration.yml: refused to store: ", 0), 0u)
        << error.what();
  }
  EXPECT_EQ(readText(kCalibrationFile), GetParam());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 1);
}

// A first key of FE FF or FF FE would start the rewritten file with a UTF-16 byte-order mark
// (in the file it follows a blank line or a comment, which a rewrite drops).
INSTANTIATE_TEST_SUITE_P(Tunekeep, UnfaithfulRewriteTest,
                         ::testing::Values(std::string("\n\xFE\xFF:", 4),
                                           std::string("# calibration\n\xFF\xFE: 1\n")));

TEST_F(StoreSafetyTest, ParseErrorNamesTheFileAndKeepsTypeMarkAndText) {
  writeText(kCalibrationFile, "root: [1, 2\n");
  try {
    store.get_set_names(IR_SENSOR);
    FAIL() << "no error";
  } catch (const YAML::ParserException& error) {
    // The message is prefixed with the path but keeps yaml-cpp's one-based line and column.
    EXPECT_STREQ(error.what(),
                 "./kestix.calibration.yml: yaml-cpp: error at line 2, column 1: end of sequence flow not found");
    EXPECT_EQ(error.mark.line, 1);
  }
}

TEST_F(StoreSafetyTest, ConversionErrorKeepsTheLibraryText) {
  writeText(kCalibrationFile, "root:\n  ir-calibration:\n    s: {white_tresh: x, black_tresh: 2}\n");
  try {
    store.get_readings(IR_SENSOR, "s");
    FAIL() << "no error";
  } catch (const YAML::BadConversion& error) {
    // Conversion errors carry no path prefix. Column 22 is the "x" after "white_tresh: " on the
    // third line.
    EXPECT_STREQ(error.what(), "yaml-cpp: error at line 3, column 22: bad conversion");
  }
}

TEST_F(StoreSafetyTest, WriterLockExcludesASecondWriterUntilReleased) {
  std::atomic<bool> second_holds{false};
  std::thread second;
  {
    const WriterLock first(kCalibrationFile);
    second = std::thread([&] {
      const WriterLock lock(kCalibrationFile);
      second_holds = true;
    });
    // Gives the second thread time to try the lock while the first is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(second_holds);
  }
  // Joined only after the first lock's scope ended, so the second thread can finish.
  second.join();
  EXPECT_TRUE(second_holds);
  // Locking leaves no file behind, and the calibration file itself was never created.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 0);
}

TEST_F(StoreSafetyTest, WriterLockGivesUpAfterItsTimeout) {
  const WriterLock first(kCalibrationFile);
  try {
    // A 50 ms timeout; the expected message repeats that figure.
    const WriterLock second(kCalibrationFile, std::chrono::milliseconds(50));
    FAIL() << "locked twice";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_NE(std::string(error.what()).find("lock held by another writer for 50 ms"), std::string::npos)
        << error.what();
  }
}

TEST_F(StoreSafetyTest, StoreOverAGivenPathWorksThere) {
  std::filesystem::create_directory("elsewhere");
  // A store on an explicit path, independent of the singleton.
  CalibrationStore other("elsewhere/calibration.yml");
  other.store_readings(CAMERA, 1.0f, 2.0f, "s");
  EXPECT_EQ(other.get_readings(CAMERA, "s"), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_FALSE(std::filesystem::exists(kCalibrationFile));
  // The default store sees nothing of what the other store wrote.
  EXPECT_TRUE(store.get_set_names(CAMERA).empty());
  writeText("elsewhere/calibration.yml", "root: [\n");
  try {
    other.get_set_names(CAMERA);
    FAIL() << "no error";
  } catch (const YAML::ParserException& error) {
    // Errors name the given path as written, without the "./" prefix.
    EXPECT_EQ(std::string(error.what()).rfind("elsewhere/calibration.yml: ", 0), 0u) << error.what();
  }
}

}  // namespace
}  // namespace libtrq::tunekeep
