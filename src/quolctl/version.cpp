/*
 * Builds the one-line version text from the two header constants.
 */
#include "quolctl/version.hpp"

#include <fmt/format.h>

namespace quol::cli {

std::string version_line() {
  return fmt::format("{} {}", kProgramName, kVersion);
}

}  // namespace quol::cli
