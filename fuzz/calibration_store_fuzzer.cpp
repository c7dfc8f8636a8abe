// One store into an arbitrary calibration file. Either the store raises and the file keeps
// its bytes, or the stored set reads back as stored and every set readable before still reads
// the same, with set names in file order (a stored set that was not listed joins the list, the
// others keep their order).
//
// Input: a first line "<type>\t<white>\t<black>\t<set name>" (type an integer, thresholds as
// std::from_chars reads floats, the name the rest of the line), then the file's contents (no
// file when empty).
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calibration_fuzzing.hpp"
#include "fuzz_check.hpp"

using namespace calibration_fuzzing;

namespace {

struct StoreRequest {
  CalibrationType type;
  float white;
  float black;
  std::string set_name;
  std::string_view file_contents;
};

// The next tab-separated field of the header line, consumed from `line`.
std::string_view nextField(std::string_view& line) {
  const std::size_t tab = std::min(line.find('\t'), line.size());
  const std::string_view field = line.substr(0, tab);
  line.remove_prefix(std::min(tab + 1, line.size()));
  return field;
}

template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<StoreRequest> parseRequest(std::string_view input) {
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view header = input.substr(0, newline);
  const auto type = parseNumber<std::int32_t>(nextField(header));
  const auto white = parseNumber<float>(nextField(header));
  const auto black = parseNumber<float>(nextField(header));
  if (!type || !white || !black) {
    return std::nullopt;
  }
  return StoreRequest{static_cast<CalibrationType>(*type), *white, *black, std::string(header),
                      input.substr(newline + 1)};
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> without(std::vector<std::string> names, const std::string& name) {
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
  return names;
}

// A set that was not listed joins its section's list where its key stands: last for a new
// key, in place for a key that held no set before (such as "default:" alone); the other
// names keep their order.
void checkStoredAndKept(CalibrationStore& store, const StoreRequest& request, const Readable& before) {
  const std::string section = libtrq::tunekeep::typeSectionName(request.type);
  const auto values = attempt([&] { return store.get_readings(request.type, request.set_name); });
  FUZZ_CHECK(values.has_value() && sameValues(*values, {request.white, request.black}));
  const auto present = attempt([&] { return store.has_readings(request.type, request.set_name); });
  FUZZ_CHECK(present.value_or(false));

  const Readable after = readAll(store);
  for (const auto& [key, thresholds] : before.thresholds) {
    if (key == std::make_pair(section, request.set_name)) {
      continue;
    }
    const auto kept = after.thresholds.find(key);
    FUZZ_CHECK(kept != after.thresholds.end() && sameValues(kept->second, thresholds));
  }
  for (const auto& [listed_section, names] : before.set_names) {
    const auto listed = after.set_names.find(listed_section);
    FUZZ_CHECK(listed != after.set_names.end());
    if (listed_section != section || contains(names, request.set_name)) {
      FUZZ_CHECK(listed->second == names);
    } else {
      FUZZ_CHECK(contains(listed->second, request.set_name));
      FUZZ_CHECK(without(listed->second, request.set_name) == without(names, request.set_name));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enterScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto request = parseRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!request) {
    return -1;  // not a request: keep it out of the corpus
  }
  putCalibrationFile(request->file_contents);
  CalibrationStore& store = CalibrationStore::instance();
  const std::optional<std::string> file_before = calibrationFileContents();
  const Readable before = readAll(store);

  const bool stored = attempt([&] {
                        store.store_readings(request->type, request->white, request->black, request->set_name);
                        return true;
                      }).has_value();
  if (!stored) {
    FUZZ_CHECK(calibrationFileContents() == file_before);
    return 0;
  }
  checkStoredAndKept(store, *request, before);
  return 0;
}
