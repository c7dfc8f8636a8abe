#include "libtrq/tunekeep/CalibrationStore.hpp"

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <yaml-cpp/yaml.h>

#include "atomic_file.hpp"
#include "libtrq/logging/logging.hpp"
#include "calibration_layout.hpp"

namespace libtrq::tunekeep {
namespace {

namespace fs = std::filesystem;

bool fileExists(const fs::path& path) {
  std::error_code error;
  const bool exists = fs::exists(path, error);
  if (error) {
    throw fs::filesystem_error("exists", path, error);
  }
  return exists;
}

std::uintmax_t fileSize(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) {
    throw fs::filesystem_error("file_size", path, error);
  }
  return size;
}

// First document of the file; a missing or zero-byte file, or one without a document, is an
// empty document. Empty documents are made afresh: the library's default node has no storage
// yet, so edits made through copies of it would be lost.
YAML::Node loadDocument(const fs::path& path) {
  if (!fileExists(path) || fileSize(path) == 0) {
    return YAML::Node(YAML::NodeType::Null);
  }
  YAML::Node document = YAML::LoadFile(path.string());
  return document.IsNull() ? YAML::Node(YAML::NodeType::Null) : document;
}

// The type's section with any legacy pair upgraded in memory; undefined when the file, "root"
// or the section is missing.
YAML::Node findTypeSection(const fs::path& path, CalibrationType type) {
  const YAML::Node root = layout::lookup(loadDocument(path), layout::kRootKey);
  if (!root) {
    return root;
  }
  YAML::Node section = layout::lookup(root, typeSectionName(type));
  if (section) {
    layout::upgradeLegacySection(section);
  }
  return section;
}

YAML::Node findSet(const fs::path& path, CalibrationType type, const std::string& setName) {
  const YAML::Node section = findTypeSection(path, type);
  return section ? layout::lookup(section, setName) : section;
}

// The white threshold as written in the file, or empty text when it is not a scalar.
std::string whiteText(const YAML::Node& set) {
  const YAML::Node white = layout::lookup(set, layout::kWhiteKey);
  return white && white.IsScalar() ? white.Scalar() : std::string();
}

// A missing threshold is a failed conversion like a non-numeric one, located at its set.
float readThreshold(const YAML::Node& set, const std::string& key) {
  const YAML::Node value = layout::lookup(set, key);
  if (!value) {
    throw YAML::TypedBadConversion<float>(set.Mark());
  }
  return value.as<float>();
}

std::string emit(const YAML::Node& document) {
  YAML::Emitter emitter;
  emitter << document;
  if (!emitter.good()) {
    throw std::runtime_error(emitter.GetLastError());
  }
  return std::string(emitter.c_str(), emitter.size());
}

}  // namespace

CalibrationStore& CalibrationStore::instance() {
  static CalibrationStore store;
  return store;
}

void CalibrationStore::store_readings(CalibrationType type, float whiteThreshold,
                                      float blackThreshold, const std::string& setName) {
  YAML::Node document = loadDocument(path_);
  YAML::Node root = layout::lookupOrAppendMapping(document, layout::kRootKey);
  YAML::Node section = layout::lookupOrAppendMapping(root, typeSectionName(type));
  layout::upgradeLegacySection(section);
  layout::setThresholds(layout::lookupOrAppendMapping(section, setName), whiteThreshold,
                        blackThreshold);
  replaceFileAtomically(path_, emit(document));
}

std::vector<float> CalibrationStore::get_readings(CalibrationType type,
                                                  const std::string& setName) const {
  const YAML::Node set = findSet(path_, type, setName);
  if (!set) {
    return {};
  }
  if (logging::shouldLog(logging::LogLevel::INFO, __FILE__)) {
    logging::log(logging::LogLevel::INFO, __FILE__, whiteText(set));
  }
  return {readThreshold(set, layout::kWhiteKey), readThreshold(set, layout::kBlackKey)};
}

bool CalibrationStore::has_readings(CalibrationType type, const std::string& setName) const {
  const YAML::Node set = findSet(path_, type, setName);
  return set && layout::lookup(set, layout::kWhiteKey) && layout::lookup(set, layout::kBlackKey);
}

std::vector<std::string> CalibrationStore::get_set_names(CalibrationType type) const {
  const YAML::Node section = findTypeSection(path_, type);
  std::vector<std::string> names;
  if (!section || !section.IsMap()) {
    return names;
  }
  for (const auto& entry : section) {
    if (entry.second.IsMap()) {
      names.push_back(entry.first.as<std::string>());
    }
  }
  return names;
}

}  // namespace libtrq::tunekeep
