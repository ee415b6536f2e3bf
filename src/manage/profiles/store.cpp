#include "manage/profiles/store.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/bundle/store.hpp"
#include "manage/records/data_folder.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/install/receipt.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/profiles/rules.hpp"

namespace quol::profile {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kMaxIdLength = 48;
constexpr std::size_t kBaseIdLength = 44;

bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string_view trim_dashes(std::string_view text) {
  while (!text.empty() && text.front() == '-')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == '-')
    text.remove_suffix(1);
  return text;
}

// Whether the path's status can be read (links followed): such a name is taken.
bool is_taken(const stdfs::path& path) {
  return host::fs::stat(path).has_value();
}

// The first candidate id whose folder is free.
std::string free_id(const stdfs::path& data_folder, const std::string& base) {
  if (!is_taken(paths::profile_dir(data_folder, base)))
    return base;
  for (std::uint64_t n = 2;; ++n) {
    const std::string suffix = fmt::format("-{}", n);
    const std::size_t keep = std::min(kMaxIdLength - suffix.size(), base.size());
    std::string candidate = base.substr(0, keep) + suffix;
    if (!is_taken(paths::profile_dir(data_folder, candidate)))
      return candidate;
  }
}

stdfs::path meta_path(const stdfs::path& data_folder, std::string_view id) {
  return paths::profile_dir(data_folder, id) / "meta.json";
}

}  // namespace

std::string id_from_name(std::string_view name) {
  const std::string lower = host::unicode::to_lower(name);
  std::string built;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const char32_t c = host::unicode::decode_next(lower, pos);
    if (is_ascii_alnum(c)) {
      built.push_back(static_cast<char>(c));
    } else if (built.empty() || built.back() != '-') {
      built.push_back('-');
    }
  }
  std::string_view id = trim_dashes(built);
  id = trim_dashes(id.substr(0, std::min(id.size(), kBaseIdLength)));
  return id.empty() ? std::string("profile") : std::string(id);
}

Result<Profile> create_profile(const stdfs::path& data_folder, std::string_view name,
                               const std::optional<std::string>& source) {
  const std::string_view trimmed = host::unicode::trim(name);
  QUOL_TRY(check_profile_name(trimmed));
  const std::string id = free_id(data_folder, id_from_name(trimmed));
  const std::string now = util::now_rfc3339();
  Profile profile;
  if (source) {
    profile = QUOL_TRY(load_profile(data_folder, *source));
  }
  profile.format = 1;
  profile.id = id;
  profile.name = std::string(trimmed);
  profile.created = now;
  profile.updated = now;
  profile.generation = 1;
  QUOL_TRY(check_profile_rules(profile));

  const stdfs::path folder = paths::profile_dir(data_folder, id);
  for (const char* sub : {"config", "data"}) {
    QUOL_TRY(util::in_context(host::fs::create_dirs(folder / sub), "creating", folder));
  }
  if (source) {
    const stdfs::path source_config = paths::profile_dir(data_folder, *source) / "config";
    auto status = host::fs::stat(source_config);
    if (status && status->type == host::fs::FileType::Directory)
      QUOL_TRY(util::copy_dir_recursive(source_config, folder / "config"));
  }
  QUOL_TRY(util::write_profile_json(folder / "meta.json", profile));
  return profile;
}

Result<Profile> load_profile(const stdfs::path& data_folder, std::string_view id) {
  QUOL_TRY(check_profile_id(id));
  std::optional<Profile> stored = QUOL_TRY(util::read_profile_json(meta_path(data_folder, id)));
  if (!stored)
    return std::unexpected(util::error_new(ErrorCode::NotFound, fmt::format("no profile {}", id)));
  if (stored->id != id) {
    return std::unexpected(util::error_new(
        ErrorCode::Schema, fmt::format("profiles/{}/meta.json says id {}", id, stored->id)));
  }
  QUOL_TRY(check_profile_rules(*stored));
  return std::move(*stored);
}

Result<Profile> save_profile(const stdfs::path& data_folder, const Profile& profile) {
  QUOL_TRY(check_profile_rules(profile));
  const Profile stored = QUOL_TRY(load_profile(data_folder, profile.id));
  if (stored.generation != profile.generation) {
    return std::unexpected(util::error_new(
        ErrorCode::Conflict,
        fmt::format("profile {} changed meanwhile (generation {} on disk, {} here); reload it",
                    profile.id, stored.generation, profile.generation)));
  }
  if (stored.generation >= kMaxGeneration)
    return std::unexpected(util::error_new(ErrorCode::Schema, "profile generation is exhausted"));
  Profile next = profile;
  next.generation = stored.generation + 1;
  next.created = stored.created;
  next.updated = util::now_rfc3339();
  // A save stopped before its rename left its temporary beside meta.json; a live one's stays.
  util::remove_stopped_temporaries_of(meta_path(data_folder, profile.id));
  QUOL_TRY(util::write_profile_json(meta_path(data_folder, profile.id), next));
  return next;
}

std::string profile_fingerprint(const Profile& profile) {
  std::vector<hash::ModSetEntry> entries;
  for (ModKind kind : manifest::kAllModKinds) {
    for (const ProfileMod& mod : profile.mods.of(kind)) {
      entries.push_back(
          hash::ModSetEntry{manifest::mod_kind_name(kind), mod.id, mod.version, mod.hash, mod.enabled});
    }
  }
  return hash::mod_set_digest(entries);
}

std::uint32_t runtime_profile_reader_level(const stdfs::path& data_folder,
                                           const stdfs::path& game_folder) {
  auto receipt = install::read_receipt(game_folder);
  if (!receipt || !*receipt)
    return 1;
  const auto& files = (*receipt)->files;
  auto core = std::ranges::find(files, std::string_view("quol/quol-core.dll"), &ReceiptFile::path);
  if (core == files.end())
    return 1;
  auto digest = hash::sha256_file(game_folder / "quol/quol-core.dll");
  if (!digest || digest->sha256 != core->sha256)
    return 1;
  auto stored = bundle::find_stored_runtime(data_folder, (*receipt)->runtime.version);
  if (!stored)
    return 1;
  auto manifest = util::load_runtime_manifest_cached(stored->path);
  if (!manifest || !*manifest)
    return 1;
  return (*manifest)->profile_reader.value_or(1);
}

}  // namespace quol::profile
