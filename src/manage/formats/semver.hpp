// Semantic versions and version ranges.
//
// Versions are read leniently in two ways the rest of the system relies on: a leading "v" or "V"
// is accepted and a missing minor or patch number counts as 0. Everything else is strict: no
// leading zeros, no empty identifiers, every number at most 2147483647. Versions order by
// SemVer 2.0 precedence (build metadata ignored).
//
// Version ranges accept the operator family (= < <= > >= ^ ~ ~>, with partial versions and
// wildcards), hyphen ranges (1.0 - 2.1), bracketed intervals ([1.0,2.0)) and "||" alternatives.
// Every form is lowered at parse time to plain comparators, so matching is one rule: some
// alternative whose comparators all hold.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"

namespace quol::semver {

// The largest number a version part may hold (31 bits).
inline constexpr std::uint64_t kMaxVersionNumber = 2147483647;

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty when there is none
  std::string build;             // build metadata after "+", as written; empty when none

  bool operator==(const Version&) const = default;
};

// A version whose trailing parts may be missing or a wildcard ("*", "x" or "X").
struct PartialVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  unsigned parts = 0;            // how many leading parts were numbers (0 to 3)
  bool wildcard = false;         // the parts ended in a wildcard
  std::vector<std::string> pre;  // always empty when `wildcard` is set
  std::string build;

  bool operator==(const PartialVersion&) const = default;
};

// Reads a version whose trailing parts may be missing or wildcards; none when the text is not
// one. White space around the text is ignored.
std::optional<PartialVersion> parse_partial_version(std::string_view text);

// Reads a version: at least one number, no wildcard, missing parts 0. None when it is not one.
std::optional<Version> parse_version(std::string_view text);

// Like parse_version; fails with a Parse error "'<text>' is not a semantic version".
Result<Version> parse_version_checked(std::string_view text);

// SemVer 2.0 precedence; build metadata is never compared.
std::strong_ordering cmp_versions(const Version& a, const Version& b);

// The text form: "M.m.p", then "-" and the pre-release, then "+" and the build. It reads back as
// the same version.
std::string fmt_version(const Version& version);

// A library version text split at its first "+": the version before it (none when that does not
// read) and the build tag, the part after the "+" up to its first ".".
struct VersionText {
  std::optional<Version> version;
  std::string build_tag;
};
VersionText parse_version_text(std::string_view text);

// Orders library version texts: by precedence, then by build tag, when both read as versions;
// byte by byte as plain texts otherwise.
std::strong_ordering cmp_version_texts(std::string_view a, std::string_view b);

// The operators of a comparator, numbered as they are stored.
enum class VersionOp : std::uint8_t { Eq = 0, Gt = 1, Ge = 2, Lt = 3, Le = 4 };

struct VersionComparator {
  Version version;  // the bound; its build plays no part
  VersionOp op = VersionOp::Eq;

  bool operator==(const VersionComparator&) const = default;
};

struct VersionRange {
  std::string text;  // the trimmed range text; "*" for an empty one
  // Admits a version when at least one inner list does; an inner list admits it when every
  // comparator in it holds (an empty one admits everything).
  std::vector<std::vector<VersionComparator>> alternatives;

  bool operator==(const VersionRange&) const = default;
};

// Parses a range text, or returns the problem as "version range '<text>': <problem>".
std::expected<VersionRange, std::string> parse_range(std::string_view text);

// The range a plain version stands for where a range is expected: text the printed version,
// admitting its release and every later version with the same major number.
VersionRange exact_version_range(const Version& version);

// The range that admits every version: text "*", one empty alternative.
VersionRange any_range();

// The same numbers with the single pre-release identifier "0" and no build: the lowest version
// of those numbers, used for exclusive upper bounds.
Version with_lowest_prerelease(const Version& version);

// Whether `version` compares with the comparator's bound as its operator asks.
bool comparator_holds(const VersionComparator& comparator, const Version& version);

// Whether some alternative of the range admits `version` (none does when there are none).
bool range_admits(const VersionRange& range, const Version& version);

// The text form of an operator ("=", ">", ">=", "<", "<=").
std::string_view op_text(VersionOp op);

}  // namespace quol::semver

namespace quol::util {

// The version's text form, as semver::fmt_version writes it.
std::string version_to_string(const semver::Version& version);

}  // namespace quol::util
