/*
 * Checks the upgrade of a legacy section, in which white_tresh and black_tresh sit directly in the
 * type section, into a set named "default". UpgradeTest runs layout::upgradeLegacySection on
 * in-memory nodes. LegacyFileTest shows through the store that reads see the upgraded layout,
 * while the file keeps its text until a store writes to that same section.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "calibration_layout.hpp"
#include "libtrq/tunekeep/CalibrationStore.hpp"
#include "working_directory.hpp"

namespace libtrq::tunekeep {
namespace {

using testing::kCalibrationFile;
using testing::readText;
using testing::writeText;

// yaml-cpp keeps the flow style of nodes loaded from flow text, so results compare as one-line
// flow strings.
std::string emitted(const YAML::Node& node) {
  YAML::Emitter emitter;
  emitter << node;
  return emitter.c_str();
}

struct UpgradeCase {
  const char* section;
  const char* upgraded;
};

void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.section; }

// There is no working-directory fixture: these cases touch only in-memory nodes.
class UpgradeTest : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(UpgradeTest, MovesThePairIntoDefault) {
  YAML::Node section = YAML::Load(GetParam().section);
  // The node is changed in place; nothing is returned.
  layout::upgradeLegacySection(section);
  EXPECT_EQ(emitted(section), GetParam().upgraded);
}

INSTANTIATE_TEST_SUITE_P(
    Tunekeep, UpgradeTest,
    ::testing::Values(
        // Plain legacy pair.
        UpgradeCase{"{white_tresh: 1, black_tresh: 2}",
                    "{default: {white_tresh: 1, black_tresh: 2}}"},
        // "default" is appended after the remaining entries.
        UpgradeCase{"{white_tresh: 1, night: {white_tresh: 5, black_tresh: 6}, black_tresh: 2}",
                    "{night: {white_tresh: 5, black_tresh: 6}, default: {white_tresh: 1, "
                    "black_tresh: 2}}"},
        // An existing "default" takes the legacy values in place and keeps its other entries.
        UpgradeCase{"{default: {black_tresh: 8, x: y, white_tresh: 7}, night: {}, white_tresh: 1, "
                    "black_tresh: 2}",
                    "{default: {black_tresh: 2, x: y, white_tresh: 1}, night: {}}"},
        // A null "default" becomes the set.
        UpgradeCase{"{default: ~, white_tresh: 1, black_tresh: 2}",
                    "{default: {white_tresh: 1, black_tresh: 2}}"},
        // Not legacy: "white_tresh" is a mapping, i.e. an ordinary set of that name.
        UpgradeCase{"{white_tresh: {white_tresh: 1, black_tresh: 2}, black_tresh: 3}",
                    "{white_tresh: {white_tresh: 1, black_tresh: 2}, black_tresh: 3}"},
        // Not legacy: one of the pair is missing.
        UpgradeCase{"{white_tresh: 1, night: {}}", "{white_tresh: 1, night: {}}"}));

class LegacyFileTest : public ::testing::Test {
 protected:
  // "night" sits between the legacy pair, so the upgrade visibly appends "default" after it.
  static constexpr const char* kLegacyFile =
      "root:\n"
      "  ir-calibration:\n"
      "    white_tresh: 1\n"
      "    night:\n"
      "      white_tresh: 5\n"
      "      black_tresh: 6\n"
      "    black_tresh: 2\n";

  // SetUp runs after the members are built, so the file lands inside the temporary directory.
  void SetUp() override { writeText(kCalibrationFile, kLegacyFile); }

  CalibrationStore& store = CalibrationStore::instance();
  testing::TemporaryWorkingDirectory directory;
};

TEST_F(LegacyFileTest, ReadsSeeTheUpgradeButNeverWriteIt) {
  EXPECT_EQ(store.get_set_names(IR_SENSOR), (std::vector<std::string>{"night", "default"}));
  EXPECT_EQ(store.get_readings(IR_SENSOR, "default"), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_TRUE(store.has_readings(IR_SENSOR, "default"));
  // After the upgrade, "white_tresh" is no longer a set name.
  EXPECT_FALSE(store.has_readings(IR_SENSOR, "white_tresh"));
  EXPECT_EQ(readText(kCalibrationFile), kLegacyFile);
}

TEST_F(LegacyFileTest, StoreIntoAnotherSectionLeavesTheLegacySectionAsItIs) {
  store.store_readings(CAMERA, 3.0f, 4.0f, "default");
  // The legacy IR text stays byte-identical; only the new camera section is appended.
  EXPECT_EQ(readText(kCalibrationFile),
            std::string(kLegacyFile) +
            "  cam-calibration:\n"
            "    default:\n"
            "      white_tresh: 3\n"
            "      black_tresh: 4");
}

TEST_F(LegacyFileTest, StoreIntoTheLegacySectionWritesTheUpgrade) {
  store.store_readings(IR_SENSOR, 3.0f, 4.0f, "night");
  // "night" is updated in place, and the legacy pair now appears as a "default" set after it.
  EXPECT_EQ(readText(kCalibrationFile),
            "root:\n"
            "  ir-calibration:\n"
            "    night:\n"
            "      white_tresh: 3\n"
            "      black_tresh: 4\n"
            "    default:\n"
            "      white_tresh: 1\n"
            "      black_tresh: 2");
}

}  // namespace
}  // namespace libtrq::tunekeep
