#include "log_flags.hpp"

#include <gtest/gtest.h>

#include "log_state.hpp"

namespace {

std::string text(const spdlog::memory_buf_t& buffer) { return {buffer.data(), buffer.size()}; }

template <typename Formatter>
std::string formatColumn() {
  const spdlog::details::log_msg msg(spdlog::source_loc{}, "core", spdlog::level::info, "message");
  spdlog::memory_buf_t buffer;
  Formatter().format(msg, std::tm{}, buffer);
  return text(buffer);
}

struct ElapsedCase {
  std::chrono::nanoseconds elapsed;
  const char* column;
  friend void PrintTo(const ElapsedCase& c, std::ostream* os) { *os << c.elapsed.count() << "ns"; }
};

class ElapsedColumn : public testing::TestWithParam<ElapsedCase> {};

TEST_P(ElapsedColumn, TruncatesToMillisecondsAndNeverCuts) {
  spdlog::memory_buf_t buffer;
  logging::detail::appendElapsed(GetParam().elapsed, buffer);
  EXPECT_EQ(text(buffer), GetParam().column);
}

INSTANTIATE_TEST_SUITE_P(Table, ElapsedColumn,
                         testing::Values(ElapsedCase{std::chrono::nanoseconds(0), "    0.000s"},
                                         ElapsedCase{std::chrono::nanoseconds(1'234'999'999), "    1.234s"},
                                         ElapsedCase{std::chrono::nanoseconds(999'999), "    0.000s"},
                                         ElapsedCase{std::chrono::milliseconds(123'456'700), "123456.700s"}));

TEST(ElapsedTimeFormatter, WritesZeroBeforeSetUp) {
  ASSERT_FALSE(logging::detail::start_time.taken.load());
  EXPECT_EQ(formatColumn<logging::ElapsedTimeFormatter>(), "    0.000s");
}

struct SourceColumnCase {
  const char* source_file;
  std::string column;
  friend void PrintTo(const SourceColumnCase& c, std::ostream* os) { *os << (c.source_file ? c.source_file : "null"); }
};

class SourceColumn : public testing::TestWithParam<SourceColumnCase> {};

// Sets the calling thread's source file the way logging::log does. gcc 12's UBSan at -O2
// reports this store to an extern thread_local of another translation unit (made through its
// TLS wrapper) as a "store to null pointer", although it lands where it should: the formatter
// reads the value back. Only this one store goes unchecked.
__attribute__((no_sanitize("undefined"))) void setCurrentSourceFile(const char* source_file) {
  logging::detail::current_source_file = source_file;
}

TEST_P(SourceColumn, PadsTagToThirtyCharacters) {
  setCurrentSourceFile(GetParam().source_file);
  const std::string column = formatColumn<logging::SourceFileFormatter>();
  setCurrentSourceFile("");
  EXPECT_EQ(column, GetParam().column);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SourceColumn,
    testing::Values(SourceColumnCase{"", std::string(30, ' ')}, SourceColumnCase{nullptr, std::string(30, ' ')},
                    SourceColumnCase{"src/util/helpers", "s.u.helpers" + std::string(19, ' ')},
                    // a 35-character tag is written whole
                    SourceColumnCase{"libtrq/a_very_long_file_name_for_the_tag_x",
                                     "a_very_long_file_name_for_the_tag_x"}));

TEST(Formatters, CloneIsSameKind) {
  EXPECT_NE(dynamic_cast<logging::ElapsedTimeFormatter*>(logging::ElapsedTimeFormatter().clone().get()), nullptr);
  EXPECT_NE(dynamic_cast<logging::SourceFileFormatter*>(logging::SourceFileFormatter().clone().get()), nullptr);
}

}  // namespace
