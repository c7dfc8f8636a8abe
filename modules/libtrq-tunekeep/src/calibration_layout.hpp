#pragma once

// Keys and node-level rules of the calibration document: root / type section / set.

#include <string>

#include <yaml-cpp/yaml.h>

namespace libtrq::tunekeep::layout {

inline const std::string kRootKey = "root";
inline const std::string kWhiteKey = "white_tresh";
inline const std::string kBlackKey = "black_tresh";
inline const std::string kDefaultSet = "default";

/// The entry of `mapping` named `key`, or an undefined node when there is none. Never adds the
/// key (unlike the mutable subscript); throws the library's error when `mapping` is a scalar.
/// A sequence (which the library's mutable subscript would silently turn into an index-keyed
/// mapping) and a key that appears more than once (which entry holds?) throw
/// YAML::RepresentationException at the node.
YAML::Node lookup(const YAML::Node& mapping, const std::string& key);

/// The entry named `key`, appended as an empty mapping when missing.
YAML::Node lookupOrAppendMapping(YAML::Node mapping, const std::string& key);

/// Older files keep one pair directly in the type section.
bool isLegacySection(const YAML::Node& section);

/// Moves a legacy pair into the set "default" (created last, or updated in place), in memory.
void upgradeLegacySection(YAML::Node section);

/// Writes both thresholds into `set`, keeping the position of existing entries.
void setThresholds(YAML::Node set, float white, float black);

}  // namespace libtrq::tunekeep::layout
