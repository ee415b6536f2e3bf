// Small tests on the version texts that manifests carry: the framework build a mod was made with
// (`QuolBuild`), which of two builds is newer, and the ".dll" suffix test of DLL paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "manage/formats/semver.hpp"

namespace quol::manifest {

// The framework build a mod was made with.
struct QuolBuild {
  std::string version;                // trimmed: a semantic version, optionally "+" and a build text
  std::optional<std::string> created;  // exactly "YYYY-MM-DDTHH:MM:SSZ" when present

  bool operator==(const QuolBuild&) const = default;
};

// A build's version text in parts: the version before the first "+" (none when it does not
// read) and the date stamp that begins the build text (eight ASCII digits before its first ".",
// else empty).
struct BuildText {
  std::optional<semver::Version> version;
  std::string stamp;

  bool operator==(const BuildText&) const = default;
};

// The build of a version text and an optional creation time: none when the trimmed version is
// empty or its part before the first "+" is no semantic version. A creation time that is not in
// the 20-character form is dropped without complaint.
std::optional<QuolBuild> parse_build_version(std::string_view version,
                                             std::optional<std::string_view> created);

// Splits a build's version text. Never fails.
BuildText split_build_text(std::string_view text);

// Whether build `a` is newer than build `b`: by version precedence, then (equal versions) by
// creation times when both have one, else by date stamps when both have one; false otherwise.
bool build_is_newer(const QuolBuild& a, const QuolBuild& b);

// Whether the text ends in ".dll" in any mix of ASCII case (".dll" alone included).
bool ends_with_dll(std::string_view text);

}  // namespace quol::manifest
