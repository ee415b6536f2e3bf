#include "manage/profiles/store.hpp"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/lock.hpp"
#include "host/unicode.hpp"
#include "manage/bundle/store.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/tree_flush.hpp"
#include "manage/foundation/util.hpp"
#include "manage/foundation/whole_copy.hpp"
#include "manage/install/receipt.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/profiles/rules.hpp"
#include "manage/records/data_folder.hpp"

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

// The candidate id of try `n`: the base for the first, then the base cut to leave room for "-n".
std::string candidate_id(const std::string& base, std::uint64_t n) {
  if (n == 1)
    return base;
  const std::string suffix = fmt::format("-{}", n);
  const std::size_t keep = std::min(kMaxIdLength - suffix.size(), base.size());
  return base.substr(0, keep) + suffix;
}

Error no_profile(std::string_view id) {
  return util::error_new(ErrorCode::NotFound, fmt::format("no profile {}", id));
}

// Whether the name's folder is the open one (links followed at the name).
bool names_folder(const stdfs::path& path, const host::fs::Fd& folder) {
  auto named = host::fs::stat(path);
  auto opened = host::fs::fstat(folder.get());
  return named && opened && named->device == opened->device && named->inode == opened->inode;
}

// The exclusive lock of the profile folder at `folder`, waited for. A folder removed and made
// again at the name while the lock was waited for is locked anew.
Result<ProfileLock> lock_folder(const stdfs::path& folder, std::string_view id) {
  constexpr int kAttempts = 8;
  for (int attempt = 1;; ++attempt) {
    auto opened = host::fs::open_read(folder);
    if (!opened && (opened.error().os_code == ENOENT || opened.error().os_code == ENOTDIR))
      return std::unexpected(no_profile(id));
    ProfileLock lock{QUOL_TRY(util::in_context(std::move(opened), "locking", folder))};
    QUOL_TRY(util::in_context(host::lock::lock(lock.folder.get(), host::lock::Mode::Exclusive),
                              "locking", folder));
    if (names_folder(folder, lock.folder))
      return lock;
    if (!host::fs::exists_nofollow(folder))
      return std::unexpected(no_profile(id));
    if (attempt == kAttempts) {
      return std::unexpected(util::error_new(
          ErrorCode::Io, fmt::format("locking {}: replaced by another program meanwhile",
                                     util::path_display(folder))));
    }
  }
}

// A new profile's id and its folder, made by this run and locked.
struct ClaimedId {
  std::string id;
  ProfileLock lock;
};

// Makes the folder of the first candidate id that nothing stands at yet. The making itself is
// the test, so two runs never take one id.
Result<ClaimedId> claim_free_id(const stdfs::path& data_folder, const std::string& base) {
  QUOL_TRY(util::in_context(host::fs::create_dirs(data_folder / "profiles"), "creating",
                            paths::profile_dir(data_folder, base)));
  for (std::uint64_t n = 1;; ++n) {
    std::string id = candidate_id(base, n);
    const stdfs::path folder = paths::profile_dir(data_folder, id);
    auto made = host::fs::create_dir(folder);
    if (!made && made.error().os_code == EEXIST)
      continue;
    QUOL_TRY(util::in_context(std::move(made), "creating", folder));
    ProfileLock lock = QUOL_TRY(lock_folder(folder, id));
    return ClaimedId{std::move(id), std::move(lock)};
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
  const std::string base = id_from_name(trimmed);
  const std::string now = util::now_rfc3339();
  Profile profile;
  if (source) {
    profile = QUOL_TRY(load_profile(data_folder, *source));
  }
  profile.format = 1;
  profile.id = base;
  profile.name = std::string(trimmed);
  profile.created = now;
  profile.updated = now;
  profile.generation = 1;
  // Checked with the base id, before the id is claimed: every candidate keeps the base's first
  // character and at most 48 of the id characters, so the one claimed passes as well.
  QUOL_TRY(check_profile_rules(profile));

  // The folders from here down are made by this run: they reach the disk with the profile.
  const stdfs::path profiles = data_folder / "profiles";
  const stdfs::path existing = util::nearest_existing(profiles);
  const ClaimedId claimed = QUOL_TRY(claim_free_id(data_folder, base));
  profile.id = claimed.id;
  const stdfs::path folder = paths::profile_dir(data_folder, claimed.id);
  for (const char* sub : {"config", "data"}) {
    QUOL_TRY(util::in_context(host::fs::create_dirs(folder / sub), "creating", folder));
  }
  if (source) {
    const stdfs::path source_config = paths::profile_dir(data_folder, *source) / "config";
    auto status = host::fs::stat(source_config);
    // Whole copies, writers' temporaries left out: activations of the source may be writing its
    // config meanwhile, and their temporaries come and go.
    if (status && status->type == host::fs::FileType::Directory) {
      QUOL_TRY(util::copy_dir_recursive(source_config, folder / "config", util::FileWrites::Whole,
                                        host::fs::CopyModes::New));
    }
  }
  // Every folder the profile is made of is on the disk before its meta.json, which makes it a
  // profile and whose write flushes the profile's folder last.
  QUOL_TRY(util::flush_tree_folders(folder / "config"));
  QUOL_TRY(util::flush_folder(folder / "data"));
  QUOL_TRY(util::flush_folders_up_to(profiles, existing));
  QUOL_TRY(util::write_profile_json(folder / "meta.json", profile));
  return profile;
}

Result<Profile> load_profile(const stdfs::path& data_folder, std::string_view id) {
  QUOL_TRY(check_profile_id(id));
  std::optional<Profile> stored = QUOL_TRY(util::read_profile_json(meta_path(data_folder, id)));
  if (!stored)
    return std::unexpected(no_profile(id));
  if (stored->id != id) {
    return std::unexpected(util::error_new(
        ErrorCode::Schema, fmt::format("profiles/{}/meta.json says id {}", id, stored->id)));
  }
  QUOL_TRY(check_profile_rules(*stored));
  return std::move(*stored);
}

Result<ProfileLock> lock_profile(const stdfs::path& data_folder, std::string_view id) {
  QUOL_TRY(check_profile_id(id));
  return lock_folder(paths::profile_dir(data_folder, id), id);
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
