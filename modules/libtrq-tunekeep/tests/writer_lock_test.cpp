// The writer lock is taken where the bytes go: writers that reach one calibration file through
// links in different directories take turns.

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "atomic_file.hpp"
#include "working_directory.hpp"

namespace libtrq::tunekeep {
namespace {

namespace fs = std::filesystem;

class WriterLockTest : public ::testing::Test {
 protected:
  // Whether a second writer, on `second`, gets the lock while a first one holds it on `first`.
  static bool secondGetsInWhileFirstHolds(const fs::path& first, const fs::path& second) {
    const WriterLock held(first);
    try {
      const WriterLock other(second, std::chrono::milliseconds(100));
      return true;
    } catch (const fs::filesystem_error& error) {
      EXPECT_NE(std::string(error.what()).find("lock held by another writer"), std::string::npos) << error.what();
      return false;
    }
  }

  testing::TemporaryWorkingDirectory directory;
};

TEST_F(WriterLockTest, LinksInTwoDirectoriesToOneFileTakeTurns) {
  fs::create_directories("shared");
  fs::create_directories("robot_a");
  fs::create_directories("robot_b/deeper");
  testing::writeText("shared/calibration.yml", "");
  fs::create_symlink("../shared/calibration.yml", "robot_a/calibration.yml");
  fs::create_symlink("../../robot_a/calibration.yml", "robot_b/deeper/calibration.yml");  // a chain
  EXPECT_FALSE(secondGetsInWhileFirstHolds("robot_a/calibration.yml", "robot_b/deeper/calibration.yml"));
  EXPECT_FALSE(secondGetsInWhileFirstHolds("shared/calibration.yml", "robot_a/calibration.yml"));
  // Files that merely sit beside the links are other files: no turns to take.
  testing::writeText("robot_b/other.yml", "");
  EXPECT_TRUE(secondGetsInWhileFirstHolds("robot_a/calibration.yml", "robot_b/other.yml"));
}

TEST_F(WriterLockTest, LinksThatCannotBeFollowedLockTheirOwnDirectory) {
  fs::create_directories("robot");
  fs::create_symlink("no-such-dir/calibration.yml", "robot/dangling.yml");
  fs::create_symlink("loop.yml", "robot/loop.yml");
  for (const char* link : {"robot/dangling.yml", "robot/loop.yml"}) {
    SCOPED_TRACE(link);
    EXPECT_FALSE(secondGetsInWhileFirstHolds(link, "robot/regular.yml"));
  }
}

}  // namespace
}  // namespace libtrq::tunekeep
