#include "atomic_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "working_directory.hpp"

namespace libtrq::tunekeep {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::writeText;

class AtomicFileTest : public ::testing::Test {
 protected:
  std::vector<fs::path> entries() const {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(directory.path())) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TemporaryWorkingDirectory directory;
};

TEST_F(AtomicFileTest, CreatesAndReplacesWithoutLeavingTemporaryFiles) {
  replaceFileAtomically("./data.yml", "first");
  replaceFileAtomically("./data.yml", "second, longer text");
  replaceFileAtomically("./data.yml", "3");
  EXPECT_EQ(readText("data.yml"), "3");
  EXPECT_EQ(entries(), std::vector<fs::path>{"data.yml"});
}

TEST_F(AtomicFileTest, KeepsPermissionBitsOfTheReplacedFile) {
  writeText("data.yml", "old");
  fs::permissions("data.yml", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  replaceFileAtomically("data.yml", "new");
  EXPECT_EQ(fs::status("data.yml").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(AtomicFileTest, ReplacesTheTargetOfASymbolicLinkChain) {
  fs::create_directory("real");
  writeText("real/data.yml", "old");
  fs::create_symlink("real/data.yml", "hop");
  fs::create_symlink("hop", "data.yml");
  replaceFileAtomically("./data.yml", "new");
  EXPECT_TRUE(fs::is_symlink("data.yml"));
  EXPECT_TRUE(fs::is_symlink("hop"));
  EXPECT_EQ(readText("real/data.yml"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator("real"), {}), 1);
}

TEST_F(AtomicFileTest, FailureLeavesTheOldFileAndNamesPathAndReason) {
  writeText("data.yml", "old");
  fs::create_directory("blocked.yml");
  writeText("blocked.yml/inside", "x");
  // Renaming a file over a non-empty directory fails after the temporary file was written.
  try {
    replaceFileAtomically("blocked.yml", "new");
    FAIL() << "no error";
  } catch (const fs::filesystem_error& error) {
    const std::string what = error.what();
    EXPECT_NE(what.find("blocked.yml"), std::string::npos) << what;
    EXPECT_NE(what.find("rename"), std::string::npos) << what;
    EXPECT_EQ(error.code(), std::errc::is_a_directory) << what;
  }
  EXPECT_EQ(entries(), (std::vector<fs::path>{"blocked.yml", "data.yml"}));
  EXPECT_EQ(readText("data.yml"), "old");
}

}  // namespace
}  // namespace libtrq::tunekeep
