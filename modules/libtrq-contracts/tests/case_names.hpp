#pragma once

#include <cctype>
#include <string>

// GoogleTest parameter-name generator for case tables whose `name` is free text.
struct NameOfCase {
  template <typename ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    std::string name = info.param.name;
    for (char& ch : name) {
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
  }
};
