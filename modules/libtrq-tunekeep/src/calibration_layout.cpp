/*
 * Reads and edits the calibration document's yaml-cpp nodes, sending every key access through
 * lookup so that sequences and duplicate keys are refused before a mutable subscript can add or
 * reshape anything. upgradeLegacySection builds on isLegacySection, lookupOrAppendMapping and
 * setThresholds to move an old top-level threshold pair into the "default" set. All of this
 * happens in memory only.
 */
#include "calibration_layout.hpp"

namespace libtrq::tunekeep::layout {

namespace {

// Matches keys as the library's subscript does: scalar keys by their text.
void requireUniqueKey(const YAML::Node& mapping, const std::string& key) {
  // Scans every entry instead of stopping at the first match, so a second match throws at its own
  // mark. Non-scalar keys never match.
  bool seen = false;
  for (const auto& entry : mapping) {
    if (!entry.first.IsScalar() || entry.first.Scalar() != key) {
      continue;
    }
    if (seen) {
      throw YAML::RepresentationException(
          entry.first.Mark(),
          "key \"" + key + "\" appears more than once here; the store cannot tell which entry to use");
    }
    seen = true;
  }
}

}  // namespace

YAML::Node lookup(const YAML::Node& mapping, const std::string& key) {
  if (mapping.IsSequence()) {
    throw YAML::RepresentationException(
        mapping.Mark(), "a mapping is needed, found a sequence (key: \"" + key + "\")");
  }
  if (mapping.IsMap()) {
    requireUniqueKey(mapping, key);
  }
  // `mapping` is const here, so the const subscript is used, and it yields an undefined node
  // rather than inserting the key.
  return mapping[key];
}

YAML::Node lookupOrAppendMapping(YAML::Node mapping, const std::string& key) {
  // Calling lookup first applies the sequence and duplicate checks before the mutable subscript
  // below can insert anything.
  if (!lookup(mapping, key)) {
    mapping[key] = YAML::Node(YAML::NodeType::Map);
  }
  return mapping[key];
}

bool isLegacySection(const YAML::Node& section) {
  const YAML::Node white = lookup(section, kWhiteKey);
  // A type section is legacy only when white_tresh is a scalar. A set named white_tresh whose
  // value is a mapping does not qualify.
  return white && lookup(section, kBlackKey) && white.IsScalar();
}

void upgradeLegacySection(YAML::Node section) {
  if (!isLegacySection(section)) {
    return;
  }
  // Both values are converted before anything is removed, so text that as<float> rejects throws
  // while the section is still intact.
  const auto white = section[kWhiteKey].as<float>();
  const auto black = section[kBlackKey].as<float>();
  section.remove(kWhiteKey);
  section.remove(kBlackKey);
  setThresholds(lookupOrAppendMapping(section, kDefaultSet), white, black);
}

void setThresholds(YAML::Node set, float white, float black) {
  // Checks the set's shape before the mutable subscript could reshape it.
  lookup(set, kWhiteKey);
  lookup(set, kBlackKey);
  set[kWhiteKey] = white;
  set[kBlackKey] = black;
}

}  // namespace libtrq::tunekeep::layout
