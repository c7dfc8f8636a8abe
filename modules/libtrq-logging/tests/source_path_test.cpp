/*
 * Tests how the logging facility turns a source path into a short tag and into a path relative to
 * a repository root. The SourceTag table covers three cases: the "libtrq/" marker, the "libtrq-"
 * module marker, and the general rule that keeps only each directory's first character, joined by
 * dots. DisplayPathUnderRoot checks that a root prefix is removed only when the path lies below
 * it. The RepositoryRoot fixture builds a temporary tree and moves the working directory into it,
 * so findRepositoryRoot can be checked against known ancestors.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "log_flags.hpp"

namespace fs = std::filesystem;

namespace {

// Collects what appendSourceTag writes into a string, so a table row can compare it with a
// literal.
std::string tagOf(std::string_view display_path) {
  spdlog::memory_buf_t buffer;
  logging::detail::appendSourceTag(display_path, buffer);
  return {buffer.data(), buffer.size()};
}

struct TagCase {
  const char* display_path;
  const char* tag;
  friend void PrintTo(const TagCase& c, std::ostream* os) { *os << c.display_path; }
};

class SourceTag : public testing::TestWithParam<TagCase> {};

TEST_P(SourceTag, AbbreviatesDirectories) { EXPECT_EQ(tagOf(GetParam().display_path), GetParam().tag); }

// Worked rows: "src/util/helpers" keeps the initials of "src" and "util" and the whole base name,
// giving "s.u.helpers". In "../lib/x" the ".." component contributes ".", so the result is
// "..l.x". A leading "." component is dropped, so "./main" becomes "main". Doubled separators and
// backslashes act as single separators.
INSTANTIATE_TEST_SUITE_P(
    Table, SourceTag,
    testing::Values(
        // below "libtrq/": everything after the marker
        TagCase{"include/libtrq/sim/world", "s.world"}, TagCase{"libtrq/world", "world"},
        TagCase{"a//libtrq/sim//x\\world", "s.x.world"},
        // "libtrq-": module initial and base name
        TagCase{"D:/build/modules/libtrq-tunekeep/src/CalibrationStore", "t.CalibrationStore"},
        TagCase{"modules/libtrq-odometry/models/stm32/src/stm32_odometry", "o.stm32_odometry"},
        // "libtrq-" followed by a separator or the end falls back to the general rule
        TagCase{"x/libtrq-/y", "x.l.y"}, TagCase{"x/libtrq-", "x.libtrq-"},
        // general rule
        TagCase{"src/util/helpers", "s.u.helpers"}, TagCase{"./main", "main"}, TagCase{"../lib/x", "..l.x"},
        TagCase{"helpers", "helpers"}, TagCase{"/home/u/projects/a", "h.u.p.a"}, TagCase{"", ""}));

// A backslash-separated path still finds the "libtrq-" module marker through the public entry
// point shortenSourcePath, which takes a raw path rather than a display path.
TEST(ShortenSourcePath, WindowsPathUsesModuleMarker) {
  spdlog::memory_buf_t buffer;
  logging::shortenSourcePath(R"(D:\a\b\modules\libtrq-odometry\models\stm32\src\stm32_odometry)", buffer);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), "o.stm32_odometry");
}

struct DisplayCase {
  const char* path;
  const char* shown;
  friend void PrintTo(const DisplayCase& c, std::ostream* os) { *os << (c.path ? c.path : "null"); }
};

class DisplayPathUnderRoot : public testing::TestWithParam<DisplayCase> {};

// The root counts only at a component boundary: "/home/u/projects/a" shares the prefix but is
// returned whole. The root itself shows as ".", backslashes match the root, a relative path is
// never treated as lying under it, and null yields "".
TEST_P(DisplayPathUnderRoot, IsRelativeOnlyBelowRoot) {
  EXPECT_EQ(logging::detail::displayPathUnder(GetParam().path, std::string("/home/u/proj")), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Table, DisplayPathUnderRoot,
                         testing::Values(DisplayCase{"/home/u/proj/modules/x/y", "modules/x/y"},
                                         DisplayCase{"/home/u/proj", "."},
                                         DisplayCase{"/home/u/projects/a", "/home/u/projects/a"},
                                         DisplayCase{"\\home\\u\\proj\\a", "a"},
                                         DisplayCase{"home/u/proj/a", "home/u/proj/a"}, DisplayCase{nullptr, ""}));

// Without a root (nullopt) the absolute path is tagged by the general rule. An empty root string
// leaves the path unchanged.
TEST(DisplayPath, TagsUnderRootAndWithoutRoot) {
  EXPECT_EQ(tagOf(logging::detail::displayPathUnder("/home/u/proj/modules/x/y", std::string("/home/u/proj"))),
            "m.x.y");
  EXPECT_EQ(tagOf(logging::detail::displayPathUnder("/home/u/proj/modules/x/y", std::nullopt)), "h.u.p.m.x.y");
  EXPECT_EQ(logging::detail::displayPathUnder("/a/b", std::string()), "/a/b");
}

class RepositoryRoot : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    // The base is canonical so the expected strings are built from a path with symlinks resolved.
    // The test name in the directory name keeps tests from sharing a tree, and remove_all clears
    // anything left from an earlier run.
    base_ = fs::canonical(fs::temp_directory_path()) /
            ("libtrq_root_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "repo/a/b");
  }
  void TearDown() override {
    // The working directory is restored before the tree is removed, because it lies inside that
    // tree.
    fs::current_path(previous_);
    fs::remove_all(base_);
  }
  fs::path previous_;
  fs::path base_;
};

TEST_F(RepositoryRoot, FindsNearestAncestorWithGitDirectory) {
  fs::create_directory(base_ / "repo/.git");
  fs::current_path(base_ / "repo/a/b");
  EXPECT_EQ(logging::findRepositoryRoot(), (base_ / "repo").string());
}

TEST_F(RepositoryRoot, AcceptsGitFile) {
  // A regular file named .git counts as well as a directory, so its parent repo/a is the root
  // found.
  std::ofstream(base_ / "repo/a/.git") << "gitdir: elsewhere\n";
  fs::current_path(base_ / "repo/a/b");
  EXPECT_EQ(logging::findRepositoryRoot(), (base_ / "repo/a").string());
}

TEST_F(RepositoryRoot, AbsentWhenNoAncestorHoldsGit) {
  // If any ancestor already holds .git, the search would find it instead of returning nullopt, so
  // the test is skipped.
  for (fs::path dir = base_; dir != dir.root_path(); dir = dir.parent_path()) {
    if (fs::exists(dir / ".git")) {
      GTEST_SKIP() << "an ancestor of the temporary directory is a repository";
    }
  }
  if (fs::exists("/.git")) {
    GTEST_SKIP() << "the filesystem root is a repository";
  }
  fs::current_path(base_ / "repo/a/b");
  EXPECT_EQ(logging::findRepositoryRoot(), std::nullopt);
}

}  // namespace
