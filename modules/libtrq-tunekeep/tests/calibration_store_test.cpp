/*
 * Exercises the calibration store's reads (get_readings, has_readings, get_set_names) and its
 * write (store_readings) against a YAML file in the working directory. Each test starts in a fresh
 * temporary directory. Tests write raw file text with writeText, call the process-wide store, then
 * check both the returned values and the exact bytes readText finds afterwards. Parameterised
 * suites cover empty or foreign content, float spellings, per-type sections, set presence,
 * malformed files and filesystem failures. Reads leave the file untouched, while a store keeps
 * unrelated entries where they stood.
 */
#include "libtrq/tunekeep/CalibrationStore.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "working_directory.hpp"

namespace libtrq::tunekeep {
namespace {

using testing::kCalibrationFile;
using testing::readText;
using testing::writeText;

// store is the shared singleton, so every test reaches the same object. The directory member moves
// the working directory into a new temporary directory, which is what gives each test its own
// calibration file.
class CalibrationStoreTest : public ::testing::Test {
 protected:
  CalibrationStore& store = CalibrationStore::instance();
  testing::TemporaryWorkingDirectory directory;
};

// The directory is still empty after all three reads, so reading a missing file creates nothing at
// all.
TEST_F(CalibrationStoreTest, MissingFileReadsNothingAndCreatesNothing) {
  EXPECT_TRUE(store.get_readings(IR_SENSOR, "default").empty());
  EXPECT_FALSE(store.has_readings(IR_SENSOR, "default"));
  EXPECT_TRUE(store.get_set_names(IR_SENSOR).empty());
  EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

class EmptyContentTest : public CalibrationStoreTest,
                         public ::testing::WithParamInterface<const char*> {};

// Each parameter holds no IR set. The reads must leave that text byte for byte as written, and a
// first store must still work on top of it.
TEST_P(EmptyContentTest, ReadsFindNothingAndStoreFillsIn) {
  writeText(kCalibrationFile, GetParam());
  EXPECT_TRUE(store.get_readings(IR_SENSOR, "default").empty());
  EXPECT_FALSE(store.has_readings(IR_SENSOR, "default"));
  EXPECT_TRUE(store.get_set_names(IR_SENSOR).empty());
  EXPECT_EQ(readText(kCalibrationFile), GetParam());

  store.store_readings(IR_SENSOR, 1.0f, 2.0f, "default");
  EXPECT_EQ(store.get_readings(IR_SENSOR, "default"), (std::vector<float>{1.0f, 2.0f}));
}

// Cases: empty text, only a comment, a null root, a null IR section, and a section belonging to
// another type.
INSTANTIATE_TEST_SUITE_P(Tunekeep, EmptyContentTest,
                         ::testing::Values("", "# only a comment\n\n", "root:\n",
                                           "root:\n  ir-calibration:\n",
                                           "root:\n  cam-calibration: {a: {white_tresh: 1}}\n"));

// The expected text has no final newline and writes 1500.0f as "1500". The new set is in block
// style with white_tresh before black_tresh.
TEST_F(CalibrationStoreTest, NewFileHoldsFiveLinesOfDefaultEmitterText) {
  store.store_readings(IR_SENSOR, 1500.0f, 300.0f, "default");
  EXPECT_EQ(readText(kCalibrationFile),
            "root:\n"
            "  ir-calibration:\n"
            "    default:\n"
            "      white_tresh: 1500\n"
            "      black_tresh: 300");
  EXPECT_EQ(store.get_readings(IR_SENSOR, "default"), (std::vector<float>{1500.0f, 300.0f}));
  EXPECT_EQ(store.get_set_names(IR_SENSOR), std::vector<std::string>{"default"});
}

// Pairs a float with the exact scalar text the store must write for it.
struct FloatText {
  float value;
  const char* text;
};

// GoogleTest uses this to name the parameter in failure output instead of dumping raw bytes.
void PrintTo(const FloatText& c, std::ostream* os) { *os << c.text; }

class FloatTextTest : public CalibrationStoreTest, public ::testing::WithParamInterface<FloatText> {};

// The scalar is checked through yaml-cpp directly, bypassing the store. The read-back is compared
// with memcmp for bit-exact equality, and NaN is checked with isnan because NaN never compares
// equal.
TEST_P(FloatTextTest, WrittenWithLibraryConversionAndReadBackBitExact) {
  const auto [value, text] = GetParam();
  store.store_readings(IR_SENSOR, value, 0.0f, "default");
  EXPECT_EQ(YAML::LoadFile(kCalibrationFile)["root"]["ir-calibration"]["default"]["white_tresh"]
                .Scalar(),
            text);
  const float readBack = store.get_readings(IR_SENSOR, "default").at(0);
  if (std::isnan(value)) {
    EXPECT_TRUE(std::isnan(readBack));
  } else {
    EXPECT_EQ(std::memcmp(&readBack, &value, sizeof value), 0) << readBack;
  }
}

// 0.3f and 1e-5f come out with nine significant digits, which is enough to parse back to the same
// float. Infinities and NaN use YAML's .inf and .nan spellings.
INSTANTIATE_TEST_SUITE_P(
    Tunekeep, FloatTextTest,
    ::testing::Values(FloatText{1500.0f, "1500"}, FloatText{0.5f, "0.5"},
                      FloatText{0.3f, "0.300000012"}, FloatText{1e-5f, "9.99999975e-06"},
                      FloatText{-2.25f, "-2.25"},
                      FloatText{std::numeric_limits<float>::quiet_NaN(), ".nan"},
                      FloatText{std::numeric_limits<float>::infinity(), ".inf"},
                      FloatText{-std::numeric_limits<float>::infinity(), "-.inf"}));

TEST_F(CalibrationStoreTest, StoredPointThreeReadsBackAsItsSinglePrecisionValue) {
  store.store_readings(IR_SENSOR, 0.3f, 0.3f, "default");
  // The widened result must equal the exact binary value of 0.3f, so the read adds no rounding of
  // its own beyond the single-precision value.
  EXPECT_EQ(static_cast<double>(store.get_readings(IR_SENSOR, "default").at(0)),
            0.300000011920928955078125);
}

struct ReadText {
  const char* text;
  float value;
};

void PrintTo(const ReadText& c, std::ostream* os) { *os << c.text; }

class ReadTextTest : public CalibrationStoreTest, public ::testing::WithParamInterface<ReadText> {};

TEST_P(ReadTextTest, AcceptsDecimalExponentAndYamlSpellings) {
  writeText(kCalibrationFile, std::string("root:\n  ir-calibration:\n    s:\n      white_tresh: ") +
                                  GetParam().text + "\n      black_tresh: 0\n");
  // An exponent, a sign, a quoted string and case variants of YAML infinity must all convert to
  // the listed float.
  EXPECT_EQ(store.get_readings(IR_SENSOR, "s").at(0), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Tunekeep, ReadTextTest,
                         ::testing::Values(ReadText{"1.5e3", 1500.0f}, ReadText{"-0.25", -0.25f},
                                           ReadText{"'7'", 7.0f}, ReadText{".Inf", INFINITY},
                                           ReadText{"-.INF", -INFINITY}));

TEST_F(CalibrationStoreTest, StoringAgainUpdatesInPlaceAndKeepsSetOrder) {
  store.store_readings(IR_SENSOR, 1.0f, 2.0f, "night");
  store.store_readings(IR_SENSOR, 3.0f, 4.0f, "day");
  store.store_readings(IR_SENSOR, 5.0f, 6.0f, "night");
  // Storing "night" a second time updates it where it is instead of moving it behind "day".
  EXPECT_EQ(store.get_set_names(IR_SENSOR), (std::vector<std::string>{"night", "day"}));
  EXPECT_EQ(store.get_readings(IR_SENSOR, "night"), (std::vector<float>{5.0f, 6.0f}));
  EXPECT_EQ(store.get_readings(IR_SENSOR, "day"), (std::vector<float>{3.0f, 4.0f}));
}

TEST_F(CalibrationStoreTest, UnknownEntriesStayInTheirOrderAndNewEntriesAreAppended) {
  writeText(kCalibrationFile,
            "# comments are not kept\n"
            "version: 3\n"
            "root:\n"
            "  extra: [1, 2]\n"
            "  ir-calibration:\n"
            "    day: {black_tresh: 9, note: dim, white_tresh: 8}\n"
            "    free: text\n"
            "trailer: x\n");
  store.store_readings(IR_SENSOR, 1.0f, 2.0f, "day");
  store.store_readings(IR_SENSOR, 3.0f, 4.0f, "night");
  // The comment line is dropped, and the unknown keys and the trailer stay in place. "day" keeps
  // its flow style and key order with only its two values replaced. "night" is appended in block
  // style, and the final newline is gone.
  EXPECT_EQ(readText(kCalibrationFile),
            "version: 3\n"
            "root:\n"
            "  extra: [1, 2]\n"
            "  ir-calibration:\n"
            "    day: {black_tresh: 2, note: dim, white_tresh: 1}\n"
            "    free: text\n"
            "    night:\n"
            "      white_tresh: 3\n"
            "      black_tresh: 4\n"
            "trailer: x");
  // "free: text" is not a mapping and is not listed as a set.
  EXPECT_EQ(store.get_set_names(IR_SENSOR), (std::vector<std::string>{"day", "night"}));
}

// A set key written without a value ("default:" alone) is not a set yet; storing to it fills
// it where it stands instead of appending a second key of the same name.
TEST_F(CalibrationStoreTest, StoringToAnEmptySetKeyFillsItInPlace) {
  writeText(kCalibrationFile,
            "root:\n"
            "  ir-calibration:\n"
            "    default:\n"
            "    night: {white_tresh: 1, black_tresh: 2}\n");
  // A key with a null value is not listed.
  EXPECT_EQ(store.get_set_names(IR_SENSOR), std::vector<std::string>{"night"});
  store.store_readings(IR_SENSOR, 3.0f, 4.0f, "default");
  // Once filled, "default" is listed first, in the position its key already held.
  EXPECT_EQ(store.get_set_names(IR_SENSOR), (std::vector<std::string>{"default", "night"}));
  EXPECT_EQ(store.get_readings(IR_SENSOR, "default"), (std::vector<float>{3.0f, 4.0f}));
  EXPECT_EQ(store.get_readings(IR_SENSOR, "night"), (std::vector<float>{1.0f, 2.0f}));
}

// Pairs a calibration type with the section key it must be written under.
struct TypeSection {
  CalibrationType type;
  const char* key;
};

void PrintTo(const TypeSection& c, std::ostream* os) { *os << c.key << " " << c.type; }

class TypeSectionTest : public CalibrationStoreTest,
                        public ::testing::WithParamInterface<TypeSection> {};

TEST_P(TypeSectionTest, EachTypeUsesItsOwnSection) {
  store.store_readings(GetParam().type, 1.0f, 2.0f, "s");
  const YAML::Node root = YAML::LoadFile(kCalibrationFile)["root"];
  // Storing created exactly one section under root.
  ASSERT_EQ(root.size(), 1u);
  EXPECT_TRUE(root[GetParam().key]["s"].IsMap());
  // 7 and -1 both fall into unknown-calibration, so when the parameter is -1 the set is expected
  // to be visible under 7 as well.
  for (const auto other : {IR_SENSOR, CAMERA, static_cast<CalibrationType>(7)}) {
    EXPECT_EQ(store.has_readings(other, "s"), typeSectionName(other) == GetParam().key);
  }
}

INSTANTIATE_TEST_SUITE_P(Tunekeep, TypeSectionTest,
                         ::testing::Values(TypeSection{IR_SENSOR, "ir-calibration"},
                                           TypeSection{CAMERA, "cam-calibration"},
                                           TypeSection{static_cast<CalibrationType>(7),
                                                       "unknown-calibration"},
                                           TypeSection{static_cast<CalibrationType>(-1),
                                                       "unknown-calibration"}));

// has is the expected has_readings result; readable says whether get_readings returns two values
// or throws BadConversion.
struct PresenceCase {
  const char* set;
  bool has;
  bool readable;
};

void PrintTo(const PresenceCase& c, std::ostream* os) { *os << c.set; }

class PresenceTest : public CalibrationStoreTest,
                     public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(PresenceTest, HasReadingsLooksAtPresenceOnly) {
  // The set text follows "s: " with no trailing newline.
  writeText(kCalibrationFile, std::string("root:\n  ir-calibration:\n    s: ") + GetParam().set);
  EXPECT_EQ(store.has_readings(IR_SENSOR, "s"), GetParam().has);
  if (GetParam().readable) {
    EXPECT_EQ(store.get_readings(IR_SENSOR, "s").size(), 2u);
  } else {
    EXPECT_THROW(store.get_readings(IR_SENSOR, "s"), YAML::BadConversion);
  }
}

// has_readings is true whenever both keys are present, whatever their values. Bad values (null,
// text, a sequence) surface only in get_readings. A lone key or an empty mapping counts as absent,
// and reading it throws BadConversion too.
INSTANTIATE_TEST_SUITE_P(
    Tunekeep, PresenceTest,
    ::testing::Values(PresenceCase{"{white_tresh: 1, black_tresh: 2}", true, true},
                      PresenceCase{"{black_tresh: 2, white_tresh: 1}", true, true},
                      PresenceCase{"{white_tresh: 1}", false, false},
                      PresenceCase{"{black_tresh: 1}", false, false},
                      PresenceCase{"{white_tresh: ~, black_tresh: 2}", true, false},
                      PresenceCase{"{white_tresh: abc, black_tresh: 2}", true, false},
                      PresenceCase{"{white_tresh: 1, black_tresh: [2]}", true, false},
                      PresenceCase{"{}", false, false}));

class MalformedFileTest : public CalibrationStoreTest,
                          public ::testing::WithParamInterface<const char*> {};

// Every operation throws, store_readings included. The file keeps its bytes and is still the only
// entry in the directory, so no side file is left behind.
TEST_P(MalformedFileTest, EveryOperationThrowsAndTheFileStaysByteIdentical) {
  writeText(kCalibrationFile, GetParam());
  EXPECT_THROW(store.get_readings(IR_SENSOR, "default"), YAML::Exception);
  EXPECT_THROW(store.has_readings(IR_SENSOR, "default"), YAML::Exception);
  EXPECT_THROW(store.get_set_names(IR_SENSOR), YAML::Exception);
  EXPECT_THROW(store.store_readings(IR_SENSOR, 1.0f, 2.0f, "default"), YAML::Exception);
  EXPECT_EQ(readText(kCalibrationFile), GetParam());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 1);
}

// Cases: unclosed flow sequence and mapping, a scalar root, a plain-text document, a scalar
// section, and section-level pairs whose values do not convert.
INSTANTIATE_TEST_SUITE_P(
    Tunekeep, MalformedFileTest,
    ::testing::Values("root: [1, 2\n", "root: {a: b\n  c\n", "root: 5\n", "just text\n",
                      "root:\n  ir-calibration: 5\n",
                      "root:\n  ir-calibration:\n    white_tresh: abc\n    black_tresh: 2\n",
                      "root:\n  ir-calibration:\n    white_tresh: 1\n    black_tresh: ~\n"));

TEST_F(CalibrationStoreTest, ParseErrorNamesLineAndColumn) {
  writeText(kCalibrationFile, "root:\n  ir-calibration: [\n");
  try {
    store.get_set_names(IR_SENSOR);
    FAIL() << "no error";
  } catch (const YAML::ParserException& error) {
    // mark.line counts from zero, so 2 is the empty line after the final newline, where the
    // unclosed "[" runs out.
    EXPECT_EQ(error.mark.line, 2);
  }
}

TEST_F(CalibrationStoreTest, SetNamesThatNeedQuotingRoundTrip) {
  // The names include an empty string, strings YAML would read as null or a number, a leading
  // space and a comment marker. They must come back unchanged and in storing order.
  const std::vector<std::string> names{"a: b", "", "héllo wörld", "null", "~", "123", " x", "#c"};
  for (const auto& name : names) {
    store.store_readings(IR_SENSOR, 1.0f, 2.0f, name);
  }
  EXPECT_EQ(store.get_set_names(IR_SENSOR), names);
  for (const auto& name : names) {
    EXPECT_TRUE(store.has_readings(IR_SENSOR, name)) << name;
  }
}

TEST_F(CalibrationStoreTest, NullKeyIsListedAsNullText) {
  writeText(kCalibrationFile, "root:\n  ir-calibration:\n    ~: {white_tresh: 1}\n    s: 3\n");
  // The "~" key is listed under the text "null". "s: 3" is left out because its value is a scalar.
  EXPECT_EQ(store.get_set_names(IR_SENSOR), std::vector<std::string>{"null"});
}

// operation is the text that must appear before a colon in the error; make builds an obstacle at
// the calibration path.
struct UnreadablePath {
  const char* operation;
  void (*make)(const std::filesystem::path&);
};

void PrintTo(const UnreadablePath& c, std::ostream* os) { *os << c.operation; }

class UnreadablePathTest : public CalibrationStoreTest,
                           public ::testing::WithParamInterface<UnreadablePath> {};

// Reads and the store alike throw filesystem_error. The directory still holds only the obstacle
// afterwards.
TEST_P(UnreadablePathTest, EveryOperationRaisesTheNamedFilesystemError) {
  GetParam().make(kCalibrationFile);
  const std::vector<std::function<void()>> operations{
      [&] { store.get_readings(IR_SENSOR, "default"); },
      [&] { store.has_readings(IR_SENSOR, "default"); },
      [&] { store.get_set_names(IR_SENSOR); },
      [&] { store.store_readings(IR_SENSOR, 1.0f, 2.0f, "default"); }};
  for (const auto& operation : operations) {
    try {
      operation();
      ADD_FAILURE() << "no error";
    } catch (const std::filesystem::filesystem_error& error) {
      EXPECT_NE(std::string(error.what()).find(std::string(GetParam().operation) + ":"),
                std::string::npos)
          << error.what();
    }
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Tunekeep, UnreadablePathTest,
    ::testing::Values(
        // A link to itself cannot be resolved: the existence test fails with ELOOP.
        UnreadablePath{"exists",
                       [](const std::filesystem::path& p) {
                         std::filesystem::create_symlink(p.filename(), p);
                       }},
        UnreadablePath{"file_size",
                       [](const std::filesystem::path& p) {
                         // A directory passes the existence check, but file_size fails on it.
                         std::filesystem::create_directory(p);
                       }}));

TEST_F(CalibrationStoreTest, FailedWriteThrowsNamingPathAndReason) {
  // A dangling link whose target lies in a directory that does not exist.
  std::filesystem::create_symlink("missing-dir/calibration.yml", kCalibrationFile);
  try {
    store.store_readings(IR_SENSOR, 1.0f, 2.0f, "default");
    FAIL() << "no error";
  } catch (const std::filesystem::filesystem_error& error) {
    const std::string what = error.what();
    // The message names the link's target rather than the link, together with the system's reason
    // text.
    EXPECT_NE(what.find("missing-dir/calibration.yml"), std::string::npos) << what;
    EXPECT_NE(what.find("No such file or directory"), std::string::npos) << what;
  }
  // The link itself survives, so the failed write did not replace it with a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(kCalibrationFile));
}

}  // namespace
}  // namespace libtrq::tunekeep
