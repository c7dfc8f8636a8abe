// The one CamelCase file name of the tree: the design notes fix "CalibrationStore" as its name.

#include "libtrq/tunekeep/CalibrationStore.hpp"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <yaml-cpp/yaml.h>

#include "alias_bound.hpp"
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

// The whole file as YAML::LoadFile reads it, with its error for a file it cannot open.
std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw YAML::BadFile(path.string());
  }
  std::ostringstream text;
  text << file.rdbuf();
  return std::move(text).str();
}

// First document of the file; a missing or zero-byte file, or one without a document, is an
// empty document. Empty documents are made afresh: the library's default node has no storage
// yet, so edits made through copies of it would be lost. A file whose aliases stand for too many
// nodes is refused before anything walks it (see kMaxAliasedNodes).
YAML::Node loadDocument(const fs::path& path) {
  if (!fileExists(path) || fileSize(path) == 0) {
    return YAML::Node(YAML::NodeType::Null);
  }
  const std::string text = readFile(path);
  requireBoundedAliases(text);
  YAML::Node document = YAML::Load(text);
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

// A threshold as written in the file, or empty text when it is missing or not a scalar.
std::string thresholdText(const YAML::Node& value) {
  return value && value.IsScalar() ? value.Scalar() : std::string();
}

// A missing threshold is a failed conversion like a non-numeric one, located at its set.
float readThreshold(const YAML::Node& set, const YAML::Node& value) {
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

// Same kinds, scalar texts, and entries in the same order; tags and styles are not compared.
bool sameContent(const YAML::Node& a, const YAML::Node& b) {
  if (a.Type() != b.Type() || a.size() != b.size()) {
    return false;
  }
  if (a.IsScalar()) {
    return a.Scalar() == b.Scalar();
  }
  if (a.IsSequence()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!sameContent(a[i], b[i])) {
        return false;
      }
    }
    return true;
  }
  if (a.IsMap()) {
    for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
      if (!sameContent(left->first, right->first) || !sameContent(left->second, right->second)) {
        return false;
      }
    }
  }
  return true;
}

// The emitter writes some texts that read back as something else (a leading FE FF or FF FE
// is taken for a UTF-16 byte-order mark, bytes that are not UTF-8 may be mangled): such a file
// would lose every calibration in it, so it is never written.
void requireSameOnReadBack(const fs::path& path, const YAML::Node& document, const std::string& text) {
  std::string outcome = "would read back differently";
  try {
    if (sameContent(document, YAML::Load(text))) {
      return;
    }
  } catch (const YAML::Exception& error) {
    outcome = std::string("would not read back (") + error.what() + ")";
  }
  throw std::runtime_error(path.string() + ": refused to store: the rewritten file " + outcome +
                           "; the file is unchanged (keys that are not UTF-8 text cannot always be "
                           "written back faithfully)");
}

// Errors met in the file's content name the file. The library's conversion errors keep their
// exact text, and a bad-file error names the path already.
template <typename Operation>
auto namingTheFile(const fs::path& path, Operation&& operation) {
  try {
    return operation();
  } catch (const YAML::BadConversion&) {
    throw;
  } catch (const YAML::BadFile&) {
    throw;
  } catch (YAML::Exception& error) {
    // Rewrite the message in place and rethrow the same object, so callers still catch the
    // library's own exception type with its mark.
    static_cast<std::runtime_error&>(error) = std::runtime_error(path.string() + ": " + error.what());
    throw;
  }
}

}  // namespace

CalibrationStore& CalibrationStore::instance() {
  static CalibrationStore store;
  return store;
}

void CalibrationStore::store_readings(CalibrationType type, float whiteThreshold,
                                      float blackThreshold, const std::string& setName) {
  namingTheFile(path_, [&] {
    // Held from the read to the replace, so that concurrent stores of other processes are
    // applied one after the other instead of overwriting each other.
    const WriterLock lock(path_);
    YAML::Node document = loadDocument(path_);
    YAML::Node root = layout::lookupOrAppendMapping(document, layout::kRootKey);
    YAML::Node section = layout::lookupOrAppendMapping(root, typeSectionName(type));
    layout::upgradeLegacySection(section);
    layout::setThresholds(layout::lookupOrAppendMapping(section, setName), whiteThreshold,
                          blackThreshold);
    const std::string text = emit(document);
    requireSameOnReadBack(path_, document, text);
    replaceFileAtomically(path_, text);
  });
}

std::vector<float> CalibrationStore::get_readings(CalibrationType type,
                                                  const std::string& setName) const {
  return namingTheFile(path_, [&]() -> std::vector<float> {
    const YAML::Node set = findSet(path_, type, setName);
    if (!set) {
      return {};
    }
    // Both looked up before the record is written: a malformed set raises without setting up
    // logging.
    const YAML::Node white = layout::lookup(set, layout::kWhiteKey);
    const YAML::Node black = layout::lookup(set, layout::kBlackKey);
    if (logging::shouldLog(logging::LogLevel::INFO, __FILE__)) {
      logging::log(logging::LogLevel::INFO, __FILE__, thresholdText(white));
    }
    return {readThreshold(set, white), readThreshold(set, black)};
  });
}

bool CalibrationStore::has_readings(CalibrationType type, const std::string& setName) const {
  return namingTheFile(path_, [&]() -> bool {
    const YAML::Node set = findSet(path_, type, setName);
    return set && layout::lookup(set, layout::kWhiteKey) && layout::lookup(set, layout::kBlackKey);
  });
}

std::vector<std::string> CalibrationStore::get_set_names(CalibrationType type) const {
  return namingTheFile(path_, [&] {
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
  });
}

}  // namespace libtrq::tunekeep
