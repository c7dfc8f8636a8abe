/*
 * Tests replaceFileAtomically inside a temporary working directory. It checks that repeated
 * replaces leave only the target, that permission bits survive, and that a chain of links is
 * followed while the links stay. It also checks that a failed rename leaves the old file and
 * reports path and reason. The parameterised cases check that leftover temporaries are removed
 * when their name, kind, age and writer all qualify, and kept in each case where one of them does
 * not. entries() returns sorted names, so comparisons do not depend on directory iteration order.
 */
#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "working_directory.hpp"

namespace libtrq::tunekeep {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::writeText;

class AtomicFileTest : public ::testing::Test {
 protected:
  // directory_iterator order is unspecified, so the names are sorted before comparing.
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
  // The "./" gives the path a parent. The permission test uses a bare name, which directoryOf
  // turns into ".".
  replaceFileAtomically("./data.yml", "first");
  replaceFileAtomically("./data.yml", "second, longer text");
  // A shorter text after a longer one shows that the file is replaced, not overwritten in place.
  replaceFileAtomically("./data.yml", "3");
  EXPECT_EQ(readText("data.yml"), "3");
  EXPECT_EQ(entries(), std::vector<fs::path>{"data.yml"});
}

TEST_F(AtomicFileTest, KeepsPermissionBitsOfTheReplacedFile) {
  writeText("data.yml", "old");
  // Mode 0640 must come back exactly. The fchmod after creation restores the bits even where the
  // umask narrowed them.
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
  // followLinks resolves "./data.yml" to "./hop" and then to "./real/data.yml", each relative
  // target taken against the link's own directory.
  replaceFileAtomically("./data.yml", "new");
  EXPECT_TRUE(fs::is_symlink("data.yml"));
  EXPECT_TRUE(fs::is_symlink("hop"));
  EXPECT_EQ(readText("real/data.yml"), "new");
  // The temporary file is created in real/, beside the target, so after the rename the target is
  // the only entry there.
  EXPECT_EQ(std::distance(fs::directory_iterator("real"), {}), 1);
}

TEST_F(AtomicFileTest, FailureLeavesTheOldFileAndNamesPathAndReason) {
  writeText("data.yml", "old");
  // A non-empty directory at the target name makes the final rename fail with EISDIR.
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
  // The temporary file was unlinked on failure, so only the two entries created by the test
  // remain.
  EXPECT_EQ(entries(), (std::vector<fs::path>{"blocked.yml", "data.yml"}));
  EXPECT_EQ(readText("data.yml"), "old");
}

enum class EntryKind { File, Link, Directory };

struct StaleCase {
  const char* label;
  std::string name;
  EntryKind kind;
  // old backdates the entry by an hour, past the ten-minute minimum age. removed is the expected
  // outcome.
  bool old;
  bool removed;
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.label; }

// Above the kernel's largest pid, so no process can have it.
const std::string kGonePid = "1073741824";

class StaleTemporaryTest : public AtomicFileTest, public ::testing::WithParamInterface<StaleCase> {
 protected:
  static void create(const std::string& name, EntryKind kind, bool old) {
    switch (kind) {
      case EntryKind::File:
        writeText(name, "half a document");
        break;
      case EntryKind::Link:
        // The link points at "victim", so a removal that followed links would destroy unrelated
        // data.
        fs::create_symlink("victim", name);
        break;
      case EntryKind::Directory:
        fs::create_directory(name);
        break;
    }
    if (old) {
      const timespec anHourAgo{::time(nullptr) - 3600, 0};
      const timespec times[2]{anHourAgo, anHourAgo};
      // AT_SYMLINK_NOFOLLOW dates a link itself, matching the lstat used when choosing files to
      // remove.
      ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
  }
};

TEST_P(StaleTemporaryTest, OnlyOldFilesOfGoneWritersWithOurNameAreRemoved) {
  const auto& [label, name, kind, old, removed] = GetParam();
  writeText("victim", "unrelated");
  create(name, kind, old);
  replaceFileAtomically("./data.yml", "new");
  // symlink_status sees a link itself, so a kept link counts as present even though it is not
  // followed.
  EXPECT_EQ(!fs::exists(fs::symlink_status(name)), removed);
  EXPECT_EQ(readText("victim"), "unrelated");
  EXPECT_EQ(readText("data.yml"), "new");
}

// Only gone_writer qualifies. Pid 1 always exists, so kill never says ESRCH. Links and directories
// fail S_ISREG. A missing or non-digit counter, a pid that from_chars cannot fit in pid_t, another
// file's prefix and a missing leading dot all make temporaryWriter return 0.
INSTANTIATE_TEST_SUITE_P(
    Tunekeep, StaleTemporaryTest,
    ::testing::Values(
        StaleCase{"gone_writer", ".data.yml." + kGonePid + ".3.tmp", EntryKind::File, true, true},
        StaleCase{"recent", ".data.yml." + kGonePid + ".3.tmp", EntryKind::File, false, false},
        StaleCase{"live_writer", ".data.yml.1.3.tmp", EntryKind::File, true, false},
        StaleCase{"link", ".data.yml." + kGonePid + ".3.tmp", EntryKind::Link, true, false},
        StaleCase{"directory", ".data.yml." + kGonePid + ".3.tmp", EntryKind::Directory, true,
                  false},
        StaleCase{"no_counter", ".data.yml." + kGonePid + ".tmp", EntryKind::File, true, false},
        StaleCase{"bad_counter", ".data.yml." + kGonePid + ".x.tmp", EntryKind::File, true, false},
        StaleCase{"pid_too_large", ".data.yml.99999999999.3.tmp", EntryKind::File, true, false},
        StaleCase{"other_file", ".other.yml." + kGonePid + ".3.tmp", EntryKind::File, true, false},
        StaleCase{"no_leading_dot", "data.yml." + kGonePid + ".3.tmp", EntryKind::File, true,
                  false}));

// Temporary names come from the given name, data.yml, even though they sit in real/. A stale file
// named after the target therefore stays.
TEST_F(AtomicFileTest, TemporaryNamesFollowTheGivenNameNotTheLinkTarget) {
  fs::create_directory("real");
  writeText("real/target.yml", "old");
  fs::create_symlink("real/target.yml", "data.yml");
  for (const std::string& name : {".data.yml." + kGonePid + ".1.tmp",
                                 ".target.yml." + kGonePid + ".1.tmp"}) {
    writeText("real/" + name, "stale");
    fs::last_write_time("real/" + name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  replaceFileAtomically("./data.yml", "new");
  EXPECT_EQ(readText("real/target.yml"), "new");
  EXPECT_FALSE(fs::exists("real/.data.yml." + kGonePid + ".1.tmp"));
  EXPECT_TRUE(fs::exists("real/.target.yml." + kGonePid + ".1.tmp"));
}

}  // namespace
}  // namespace libtrq::tunekeep
