// The program's name and version texts.
#pragma once

#include <string>

namespace quol::cli {

inline constexpr const char* kProgramName = "quolctl";
inline constexpr const char* kVersion = "0.2.0-dev";

// "quolctl 0.2.0-dev", the answer to --version.
std::string version_line();

}  // namespace quol::cli
