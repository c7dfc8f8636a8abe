#include "calibration_layout.hpp"

namespace libtrq::tunekeep::layout {

YAML::Node lookup(const YAML::Node& mapping, const std::string& key) {
  return mapping[key];
}

YAML::Node lookupOrAppendMapping(YAML::Node mapping, const std::string& key) {
  if (!lookup(mapping, key)) {
    mapping[key] = YAML::Node(YAML::NodeType::Map);
  }
  return mapping[key];
}

bool isLegacySection(const YAML::Node& section) {
  const YAML::Node white = lookup(section, kWhiteKey);
  return white && lookup(section, kBlackKey) && white.IsScalar();
}

void upgradeLegacySection(YAML::Node section) {
  if (!isLegacySection(section)) {
    return;
  }
  const auto white = section[kWhiteKey].as<float>();
  const auto black = section[kBlackKey].as<float>();
  section.remove(kWhiteKey);
  section.remove(kBlackKey);
  setThresholds(lookupOrAppendMapping(section, kDefaultSet), white, black);
}

void setThresholds(YAML::Node set, float white, float black) {
  set[kWhiteKey] = white;
  set[kBlackKey] = black;
}

}  // namespace libtrq::tunekeep::layout
