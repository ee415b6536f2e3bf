/*
 * Judges a profile record held in memory and reports the outcome as a Result, reading no disk.
 * Control runs from the id, format, name and generation checks, which each end the run, to the
 * list checks, which append to one shared vector so that a single error can name every fault. The
 * id and name checks also stand alone: the store runs the id check before it builds a folder path
 * from an id.
 */
#include "manage/profiles/rules.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/unicode.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/formats/semver.hpp"
#include "manage/foundation/shown_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/mods/quol_manifest.hpp"

namespace quol::profile {

namespace {

bool is_lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Upper-case digits are refused, so a digest has one spelling and hashes can be compared as text.
bool is_hex_digits(std::string_view text) {
  if (text.size() != 64)
    return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

// "qdh1:" and 64 lowercase hex digits, or the 64 digits alone.
bool is_profile_hash(std::string_view hash) {
  if (hash.starts_with("qdh1:"))
    return is_hex_digits(hash.substr(5));
  return is_hex_digits(hash);
}

// The length is counted in bytes and tested first, which bounds the text that the trim and the
// parser see.
bool is_profile_version(std::string_view version) {
  return version.size() <= 256 && host::unicode::trim(version) == version &&
         version.find_first_of("/\\") == std::string_view::npos &&
         semver::parse_version(version).has_value();
}

// Nothing here returns early, so one entry can add several problems: a plugin with the hash
// "qdh1:xyz" gets both "bad hash" (3 digits, not 64) and "expected SHA-256".
void check_kind(ModKind kind, const std::vector<ProfileMod>& mods,
                std::vector<std::string>& problems) {
  const std::string_view name = manifest::mod_kind_name(kind);
  // The problems name a mod by its id with its control characters replaced: they are printed as
  // one line, where a line feed in an id would start a line of its own.
  using util::without_control_characters;
  if (mods.size() > kMaxListEntries)
    problems.push_back(fmt::format("{} exceeds {} entries", name, kMaxListEntries));
  // The views point into `mods`, which outlives the set. The set is made anew for each call, so an
  // id may stand under two kinds but only once within one.
  std::set<std::string_view> seen;
  for (const ProfileMod& mod : mods) {
    if (!is_profile_mod_id(mod.id))
      problems.push_back(fmt::format("{} mod id {} is not valid", name, util::quoted(mod.id)));
    if (!is_profile_hash(mod.hash))
      problems.push_back(fmt::format("{} {}: bad hash {}", name,
                                     without_control_characters(mod.id), util::quoted(mod.hash)));
    // The form check above admits both spellings for every kind; this one ties plugins to the bare
    // digest and the other kinds to the prefixed one.
    const bool wants_qdh1 = kind != ModKind::Plugin;
    if (mod.hash.starts_with("qdh1:") != wants_qdh1) {
      problems.push_back(fmt::format("{} {}: expected {}", name,
                                     without_control_characters(mod.id),
                                     wants_qdh1 ? "qdh1 hash" : "SHA-256"));
    }
    if (!is_profile_version(mod.version)) {
      problems.push_back(fmt::format("{} {}: bad semantic version {}", name,
                                     without_control_characters(mod.id),
                                     util::quoted(mod.version)));
    }
    if (!seen.insert(mod.id).second)
      problems.push_back(
          fmt::format("{} {} is listed twice", name, without_control_characters(mod.id)));
  }
}

}  // namespace

Result<void> check_profile_id(std::string_view id) {
  // The empty test must come before front(), which is undefined on an empty view.
  bool ok = !id.empty() && id.size() <= 48 && is_lower_or_digit(id.front());
  for (char c : id)
    ok = ok && (is_lower_or_digit(c) || c == '-');
  if (ok)
    return {};
  return std::unexpected(util::invalid_argument(
      fmt::format("not a profile id: {} (a-z, 0-9, -; at most 48)", util::quoted(id))));
}

Result<void> check_profile_name(std::string_view name) {
  if (!host::unicode::trim(name).empty() && host::unicode::scalar_count(name) <= 128)
    return {};
  return std::unexpected(
      util::invalid_argument("a profile needs a name of at most 128 characters"));
}

bool is_profile_mod_id(std::string_view id) {
  return manifest::is_strict_mod_id(id);
}

Result<void> check_profile_rules(const Profile& profile) {
  QUOL_TRY(check_profile_id(profile.id));
  if (profile.format != 1) {
    return std::unexpected(util::error_new(
        ErrorCode::Unsupported,
        fmt::format("profile format {} (this Quol reads format 1)", profile.format)));
  }
  QUOL_TRY(check_profile_name(profile.name));
  // The field can hold values above the signed maximum, hence the upper bound; save_profile stops
  // at the same limit before adding one.
  if (profile.generation < 1 || profile.generation > kMaxGeneration) {
    return std::unexpected(util::error_new(
        ErrorCode::Schema,
        "profile generation must be an integer from 1 through 9223372036854775807"));
  }
  std::vector<std::string> problems;
  for (ModKind kind : manifest::kAllModKinds)
    check_kind(kind, profile.mods.of(kind), problems);
  if (profile.late.size() > kMaxListEntries)
    problems.push_back(fmt::format("late exceeds {} entries", kMaxListEntries));
  // With 5000 entries, the length problem is reported and only the first 4096 ids are judged.
  // Repeated ids in `late` are not reported.
  const std::size_t checked = std::min(profile.late.size(), kMaxListEntries);
  for (std::size_t i = 0; i < checked; ++i) {
    if (!is_profile_mod_id(profile.late[i]))
      problems.push_back(fmt::format("late mod id {} is not valid", util::quoted(profile.late[i])));
  }
  if (problems.empty())
    return {};
  Error error = util::error_new(
      ErrorCode::Schema,
      fmt::format("the profile breaks the format's rules: {}", fmt::join(problems, "; ")));
  // The message is joined before this point because the loop moves the strings out of `problems`.
  json::Array detail;
  detail.reserve(problems.size());
  for (std::string& problem : problems)
    detail.emplace_back(std::move(problem));
  error.detail = std::make_shared<const json::Value>(std::move(detail));
  return std::unexpected(std::move(error));
}

}  // namespace quol::profile
