// Aliases that nest make a small file stand for a huge document; such files are refused before
// anything walks them, while files with a few anchors keep working.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "alias_bound.hpp"
#include "libtrq/tunekeep/CalibrationStore.hpp"
#include "working_directory.hpp"

namespace libtrq::tunekeep {
namespace {

using testing::kCalibrationFile;
using testing::readText;
using testing::writeText;

// `levels` anchors, each a sequence of nine aliases of the one before: 9^levels nodes in all.
std::string nestedAliases(int levels) {
  // Level 0 is a sequence of nine scalars, which the counter sees as ten nodes.
  std::string text = "root:\n  ir-calibration:\n    bomb0: &l0 [x, x, x, x, x, x, x, x, x]\n";
  // Each level's anchor is nine aliases of the level below, so it counts 1 + 9 × the size below
  // (10, 91, 820, 7381). Its aliases add 9 × the size below to the total; at level 4 that addition
  // is 66429, far past the bound.
  for (int level = 1; level <= levels; ++level) {
    const std::string below = "*l" + std::to_string(level - 1);
    text += "    bomb" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < 9; ++i) {
      text += (i > 0 ? ", " : "") + below;
    }
    text += "]\n";
  }
  return text;
}

// An anchored node and `aliases` aliases of it.
std::string repeated(const std::string& anchored, std::uint64_t aliases) {
  // The first occurrence carries the anchor and is not counted as aliased. Each entry of rest is
  // counted at the anchored node's full size.
  std::string text = "first: &v " + anchored + "\nrest: [";
  for (std::uint64_t i = 0; i < aliases; ++i) {
    text += i > 0 ? ", *v" : "*v";
  }
  return text + "]\n";
}

TEST(AliasBound, CountsEachAliasAsTheWholeNodeItRepeats) {
  struct Case {
    std::string text;
    bool refused;
  };
  // The repeated cases straddle the bound. 10000 aliases of a scalar add exactly 10000 and pass,
  // and one more alias crosses. The two-entry mapping counts as five nodes, so 2000 aliases reach
  // 10000 and 2001 reach 10005.
  const std::vector<Case> cases = {
      {"a: 1\nb: [1, 2]\n", false},
      {repeated("1", kMaxAliasedNodes), false},
      {repeated("1", kMaxAliasedNodes + 1), true},
      {repeated("{a: 1, b: 2}", kMaxAliasedNodes / 5), false},  // a mapping and its four nodes
      {repeated("{a: 1, b: 2}", kMaxAliasedNodes / 5 + 1), true},
      {nestedAliases(3), false},  // 9 + 81 + 9 * 91 aliased nodes
      {nestedAliases(5), true},
      {nestedAliases(40), true},  // counts stay bounded however deep the nesting
  };
  for (const Case& c : cases) {
    if (c.refused) {
      // Printing the first 80 characters identifies a failing case without dumping the long alias
      // lists.
      EXPECT_THROW(requireBoundedAliases(c.text), YAML::RepresentationException) << c.text.substr(0, 80);
    } else {
      EXPECT_NO_THROW(requireBoundedAliases(c.text)) << c.text.substr(0, 80);
    }
  }
}

TEST(AliasBound, TextThatDoesNotParseFailsAsTheLoaderFails) {
  // An unclosed flow sequence and an alias of an undefined anchor are both rejected by the parser
  // itself.
  EXPECT_THROW(requireBoundedAliases("root: [\n"), YAML::ParserException);
  EXPECT_THROW(requireBoundedAliases("a: *missing\n"), YAML::ParserException);
}

class AliasBoundStoreTest : public ::testing::Test {
 protected:
  CalibrationStore& store = CalibrationStore::instance();
  testing::TemporaryWorkingDirectory directory;
};

TEST_F(AliasBoundStoreTest, EveryOperationRefusesANestedAliasFileNamingItAndLeavesItAlone) {
  const std::string bomb = nestedAliases(9);
  writeText(kCalibrationFile, bomb);
  const auto expectRefused = [&](const char* operation, auto call) {
    try {
      call();
      ADD_FAILURE() << operation << ": no error";
    } catch (const YAML::RepresentationException& error) {
      const std::string text = error.what();
      // rfind from position 0 checks that the message starts with the file's path and then
      // yaml-cpp's position.
      EXPECT_EQ(text.rfind("./" + kCalibrationFile.string() + ": yaml-cpp: error at line 7, column 17: ", 0), 0U) << operation << ": " << text;
      EXPECT_NE(text.find("aliases stand for more than 10000 nodes"), std::string::npos) << text;
    }
  };
  // Every public operation is tried, even a read of bomb0, which comes before any alias, because
  // the bound is checked while the whole file is parsed.
  expectRefused("store", [&] { store.store_readings(IR_SENSOR, 1.0F, 2.0F, "night"); });
  expectRefused("get", [&] { store.get_readings(IR_SENSOR, "bomb0"); });
  expectRefused("has", [&] { store.has_readings(IR_SENSOR, "night"); });
  expectRefused("names", [&] { store.get_set_names(IR_SENSOR); });
  // The refused file must stay exactly as written, and no temporary or other file may appear
  // beside it.
  EXPECT_EQ(readText(kCalibrationFile), bomb);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 1);
}

TEST_F(AliasBoundStoreTest, AFileWithAFewAnchorsKeepsWorking) {
  // dusk aliases the five-node day mapping, and *w aliases one scalar, so the aliased total is 6.
  writeText(kCalibrationFile,
            "root:\n"
            "  ir-calibration:\n"
            "    day: &day {white_tresh: 10, black_tresh: 90}\n"
            "    dusk: *day\n"
            "  cam-calibration:\n"
            "    default: {white_tresh: &w 5, black_tresh: *w}\n");
  EXPECT_EQ(store.get_readings(IR_SENSOR, "dusk"), (std::vector<float>{10.0F, 90.0F}));
  EXPECT_EQ(store.get_readings(CAMERA, "default"), (std::vector<float>{5.0F, 5.0F}));
  // Storing rewrites the file. Afterwards dusk must still read day's values, and the new set must
  // be listed after the existing ones.
  store.store_readings(IR_SENSOR, 1.0F, 2.0F, "night");
  EXPECT_EQ(store.get_set_names(IR_SENSOR), (std::vector<std::string>{"day", "dusk", "night"}));
  EXPECT_EQ(store.get_readings(IR_SENSOR, "dusk"), (std::vector<float>{10.0F, 90.0F}));
  EXPECT_EQ(store.get_readings(IR_SENSOR, "night"), (std::vector<float>{1.0F, 2.0F}));
}

}  // namespace
}  // namespace libtrq::tunekeep
