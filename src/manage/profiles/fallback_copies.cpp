#include "manage/profiles/fallback_copies.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/tree_flush.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/items.hpp"
#include "manage/library/work_folder.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/placement/locate.hpp"
#include "manage/profiles/profile_build.hpp"

namespace quol::profile {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

// The highest n of a ".quol-copy-<id>-<n>" name.
constexpr int kLastCopyNumber = 127;
// The word of the work folders (".quol-fallback-<hex>" in the kind folder) in which greeneye and
// flame copies are made before they are renamed to their name.
constexpr std::string_view kWorkWord = "quol-fallback";

bool is_greeneye_or_flame(ModKind kind) {
  return kind == ModKind::GreenEye || kind == ModKind::Flame;
}

// Whether the game reads a greeneye or flame mod from its placed copy.
bool reads_placed_copy(ModKind kind, ReaderLevel& reader_level) {
  return reader_level.get() >= (kind == ModKind::Flame ? 3u : 2u);
}

Result<fs::Metadata> status_of(const stdfs::path& path) {
  return util::in_context(fs::lstat(path), "inspecting", path);
}

// Whether two files have the same size and SHA-256.
Result<bool> same_file(const stdfs::path& a, const stdfs::path& b) {
  const hash::FileDigest da = QUOL_TRY(hash::sha256_file(a));
  const hash::FileDigest db = QUOL_TRY(hash::sha256_file(b));
  return da.sha256 == db.sha256 && da.size == db.size;
}

Result<std::vector<fs::DirEntry>> listing(const stdfs::path& folder) {
  return util::in_context(fs::list_dir(folder), "reading", folder);
}

Error copy_changed(const stdfs::path& path) {
  return util::error_new(
      ErrorCode::Refused,
      fmt::format("{}: the fallback copy changed while preparing it; its files were kept",
                  util::path_display(path)));
}

// Copies the item's tree to `to` (the copy path, or where the copy is made before it is put
// there) and checks the copy's digest against the mod's hash; a mismatch names the copy path.
Result<void> copy_and_verify(const stdfs::path& item, const stdfs::path& to,
                             const FallbackCopy& copy) {
  QUOL_TRY(util::copy_dir_recursive(item, to));
  const std::string digest = QUOL_TRY(hash::folder_content_digest(to));
  if (digest != copy.mod.hash) {
    return std::unexpected(
        util::error_new(ErrorCode::HashMismatch,
                        fmt::format("{}: the copy has {}, the library entry {}",
                                    util::path_display(copy.path), digest, copy.mod.hash)));
  }
  return {};
}

// A copy just put at its name reaches the disk before the profile file that names it is written:
// the folder holding it is flushed, and the folders above that the pass made (up to `existing`,
// the nearest that stood before). A copy whose name cannot be flushed is removed, so that the
// next pass makes it again rather than find it current.
Result<void> flush_copy_name(const stdfs::path& path, const stdfs::path& existing) {
  auto flushed = util::flush_folders_up_to(path.parent_path(), existing);
  if (!flushed)
    (void)fs::remove_tree(path);
  return flushed;
}

// A copy made in place at its name: its files and folders flushed, then its name. A copy that
// cannot be flushed is removed.
Result<void> flush_copy_in_place(const stdfs::path& path, const stdfs::path& existing) {
  if (auto flushed = util::flush_tree(path); !flushed) {
    (void)fs::remove_tree(path);
    return flushed;
  }
  return flush_copy_name(path, existing);
}

// Makes a greeneye or flame copy in a locked work folder beside its name and renames it there
// once verified and flushed, never over something that appeared at the name: a copy stopped
// half-way, or one that cannot be flushed, is a work folder the next pass removes, never a
// partial copy at a copy name.
Result<void> copy_through_work_folder(const stdfs::path& item, const FallbackCopy& copy) {
  const stdfs::path existing = util::nearest_existing(copy.path.parent_path());
  const library::WorkFolder work =
      QUOL_TRY(library::create_work_folder(copy.path.parent_path(), kWorkWord));
  const stdfs::path staged = work.path() / "copy";
  QUOL_TRY(copy_and_verify(item, staged, copy));
  QUOL_TRY(util::flush_tree(staged));
  auto moved = fs::rename_noreplace(staged, copy.path);
  // A file system without the no-replace rename: the name was free when it was looked at.
  if (!moved && moved.error().os_code == EINVAL)
    moved = fs::rename(staged, copy.path);
  if (!moved && moved.error().os_code == EEXIST)
    return std::unexpected(copy_changed(copy.path));
  QUOL_TRY(util::in_context(std::move(moved), "renaming to", copy.path));
  return flush_copy_name(copy.path, existing);
}

struct KindPass {
  ModKind kind;
  const Profile& profile;
  const GameInstall& install;
  const stdfs::path& data_folder;
  ReaderLevel& reader_level;

  // Whether an unplanned greeneye or flame entry is provably an untouched copy of the profile's
  // mod of that name; every failure on the way means no.
  bool deletable(const stdfs::path& entry, const std::string& name) const {
    if (!engine_mods::check_safe_path(install.path, entry))
      return false;
    const auto& mods = profile.mods.of(kind);
    const auto mod = std::ranges::find(mods, name, &ProfileMod::id);
    if (mod == mods.end())
      return false;
    auto item = library::find_existing_library_item(data_folder, library::key_of(kind, *mod));
    if (!item)
      return false;
    auto digest = hash::folder_content_digest(*item);
    if (!digest || *digest != mod->hash)
      return false;
    auto identical = folders_identical(*item, entry);
    return identical && *identical;
  }

  void sweep(const std::vector<FallbackCopy>& planned, std::vector<std::string>& notes) const {
    const stdfs::path folder = fallback_kind_folder(profile, install, kind);
    auto entries = fs::list_dir(folder);
    if (!entries)
      return;
    for (const fs::DirEntry& entry : *entries) {
      const stdfs::path path = folder / entry.name;
      if (std::ranges::any_of(planned, [&](const FallbackCopy& c) { return c.path == path; }))
        continue;
      const std::string name = host::unicode::lossy_utf8(entry.name);
      // A copy proven identical is deleted; one whose deletion fails stays, with its note.
      if (is_greeneye_or_flame(kind) && deletable(path, name) && fs::remove_tree(path))
        continue;
      notes.push_back(fmt::format(
          "{}:{}: kept the unused profile copy at {}: its files are changed or unverified",
          manifest::mod_kind_name(kind), name, util::path_display(path)));
    }
  }

  // Makes or checks one planned copy; true when a copy was made.
  Result<bool> bring_up_to_date(const FallbackCopy& copy) const {
    const stdfs::path item =
        QUOL_TRY(library::find_existing_library_item(data_folder, library::key_of(kind, copy.mod)));
    // Checked from the game folder before anything is removed or copied: a link on the way would
    // carry the removal out of the game folder.
    QUOL_TRY(engine_mods::check_safe_path(install.path, copy.path));
    if (is_greeneye_or_flame(kind)) {
      auto status = fs::lstat(copy.path);
      if (!status && status.error().kind != host::IoKind::NotFound)
        return std::unexpected(util::io_error("checking", copy.path, status.error()));
      if (status) {
        const std::string digest = QUOL_TRY(hash::folder_content_digest(item));
        if (digest != copy.mod.hash || !QUOL_TRY(folder_holds_copy_of(item, copy.path)))
          return std::unexpected(copy_changed(copy.path));
        return false;
      }
      QUOL_TRY(copy_through_work_folder(item, copy));
      return true;
    }
    if (kind == ModKind::Plugin) {
      const stdfs::path file = copy.path / item.filename();
      if (auto digest = hash::sha256_file(file); digest && digest->sha256 == copy.mod.hash)
        return false;
      (void)fs::remove_tree(copy.path);
      const stdfs::path existing = util::nearest_existing(copy.path);
      QUOL_TRY(util::in_context(fs::create_dirs(copy.path), "creating", copy.path));
      QUOL_TRY(util::in_context(fs::copy_file(item, file), "copying to", file));
      const hash::FileDigest digest = QUOL_TRY(hash::sha256_file(file));
      if (digest.sha256 != copy.mod.hash) {
        return std::unexpected(util::error_new(
            ErrorCode::HashMismatch, fmt::format("{}: the copy does not match {}",
                                                 util::path_display(file), copy.mod.hash)));
      }
      QUOL_TRY(flush_copy_in_place(copy.path, existing));
      return true;
    }
    if (fs::exists_nofollow(copy.path)) {
      if (auto digest = hash::folder_content_digest(copy.path); digest && *digest == copy.mod.hash)
        return false;
    }
    (void)fs::remove_tree(copy.path);
    const stdfs::path existing = util::nearest_existing(copy.path);
    QUOL_TRY(copy_and_verify(item, copy.path, copy));
    QUOL_TRY(flush_copy_in_place(copy.path, existing));
    return true;
  }
};

}  // namespace

stdfs::path fallback_kind_folder(const Profile& profile, const GameInstall& install, ModKind kind) {
  return install.path / "quol" / "profiles" / profile.id / manifest::mod_kind_name(kind);
}

Result<stdfs::path> fallback_copy_folder(const Profile& profile, const GameInstall& install,
                                         ModKind kind, const ProfileMod& mod,
                                         const stdfs::path& item_folder) {
  const stdfs::path folder = fallback_kind_folder(profile, install, kind);
  QUOL_TRY(engine_mods::check_safe_path(install.path, folder));
  for (int n = 0; n <= kLastCopyNumber; ++n) {
    stdfs::path candidate = folder / (n == 0 ? mod.id : fmt::format(".quol-copy-{}-{}", mod.id, n));
    auto status = fs::lstat(candidate);
    if (!status) {
      if (status.error().kind == host::IoKind::NotFound)
        return candidate;
      return std::unexpected(util::io_error("checking", candidate, status.error()));
    }
    if (auto holds = folder_holds_copy_of(item_folder, candidate); holds && *holds)
      return candidate;
  }
  return std::unexpected(util::error_new(
      ErrorCode::Refused, fmt::format("{}: no free fallback copy folder; existing files were kept",
                                      util::path_display(folder))));
}

Result<std::vector<FallbackCopy>> plan_fallback_copies(
    ModKind kind, const std::vector<ProfileMod>& mods, const Profile& profile,
    const GameInstall& install, const stdfs::path& data_folder, ReaderLevel& reader_level) {
  std::vector<FallbackCopy> planned;
  for (const ProfileMod& mod : mods) {
    if (!mod.enabled)
      continue;
    if (!is_greeneye_or_flame(kind)) {
      planned.push_back({mod, install.path / "quol" /
                                  fmt::format("{}/{}/{}/{}", "profiles", profile.id,
                                              manifest::mod_kind_name(kind), mod.id)});
      continue;
    }
    if (engine_mods::locate_run_folder_copy(data_folder, kind, mod, install.path) &&
        reads_placed_copy(kind, reader_level))
      continue;
    const stdfs::path item =
        QUOL_TRY(library::find_existing_library_item(data_folder, library::key_of(kind, mod)));
    // Taken first: an early return from inside the braces would leak the copied mod.
    stdfs::path folder = QUOL_TRY(fallback_copy_folder(profile, install, kind, mod, item));
    planned.push_back({mod, std::move(folder)});
  }
  return planned;
}

Result<void> refresh_kind_fallbacks(ModKind kind, const Profile& profile,
                                    const GameInstall& install, const stdfs::path& data_folder,
                                    ReaderLevel& reader_level, std::uint32_t& copied,
                                    std::vector<std::string>& notes) {
  // A copy a stopped pass was making is no copy: its work folder goes before anything is planned
  // or swept.
  if (is_greeneye_or_flame(kind))
    library::remove_stale_work_folders(fallback_kind_folder(profile, install, kind), kWorkWord);
  const std::vector<FallbackCopy> planned = QUOL_TRY(plan_fallback_copies(
      kind, profile.mods.of(kind), profile, install, data_folder, reader_level));
  const KindPass pass{kind, profile, install, data_folder, reader_level};
  pass.sweep(planned, notes);
  for (const FallbackCopy& copy : planned) {
    if (QUOL_TRY(pass.bring_up_to_date(copy)))
      ++copied;
  }
  return {};
}

Result<std::set<std::string>> folder_entry_names(const stdfs::path& folder) {
  std::set<std::string> names;
  for (fs::DirEntry& entry : QUOL_TRY(listing(folder)))
    names.insert(std::move(entry.name));
  return names;
}

Result<bool> folders_identical(const stdfs::path& a, const stdfs::path& b) {
  QUOL_TRY(engine_mods::check_safe_path(a, a));
  QUOL_TRY(engine_mods::check_safe_path(b, b));
  const std::set<std::string> names = QUOL_TRY(folder_entry_names(a));
  if (names != QUOL_TRY(folder_entry_names(b)))
    return false;
  for (const std::string& name : names) {
    const stdfs::path pa = a / name;
    const stdfs::path pb = b / name;
    QUOL_TRY(engine_mods::check_safe_path(pa, pa));
    QUOL_TRY(engine_mods::check_safe_path(pb, pb));
    const fs::Metadata sa = QUOL_TRY(status_of(pa));
    const fs::Metadata sb = QUOL_TRY(status_of(pb));
    if (sa.type == fs::FileType::Directory) {
      if (sb.type != fs::FileType::Directory || !QUOL_TRY(folders_identical(pa, pb)))
        return false;
      continue;
    }
    const auto plain = [](const fs::Metadata& m) {
      return m.type != fs::FileType::Directory && m.type != fs::FileType::Symlink;
    };
    if (!plain(sa) || !plain(sb) || !QUOL_TRY(same_file(pa, pb)))
      return false;
  }
  return true;
}

Result<bool> tree_has_no_links(const stdfs::path& folder) {
  for (const fs::DirEntry& entry : QUOL_TRY(listing(folder))) {
    const stdfs::path path = folder / entry.name;
    const fs::Metadata status = QUOL_TRY(status_of(path));
    if (status.type == fs::FileType::Symlink)
      return false;
    if (status.type == fs::FileType::Directory && !QUOL_TRY(tree_has_no_links(path)))
      return false;
  }
  return true;
}

Result<bool> holds_source_files(const stdfs::path& source, const stdfs::path& target) {
  for (const fs::DirEntry& entry : QUOL_TRY(listing(source))) {
    const stdfs::path from = source / entry.name;
    const stdfs::path to = target / entry.name;
    const fs::Metadata s = QUOL_TRY(status_of(from));
    auto t = fs::lstat(to);
    if (!t || s.type == fs::FileType::Symlink || t->type == fs::FileType::Symlink)
      return false;
    if (s.type == fs::FileType::Directory) {
      if (t->type != fs::FileType::Directory || !QUOL_TRY(holds_source_files(from, to)))
        return false;
      continue;
    }
    if (t->type == fs::FileType::Directory || !QUOL_TRY(same_file(from, to)))
      return false;
  }
  return true;
}

Result<bool> folder_holds_copy_of(const stdfs::path& source, const stdfs::path& target) {
  QUOL_TRY(engine_mods::check_safe_path(source, source));
  QUOL_TRY(engine_mods::check_safe_path(target, target));
  const fs::Metadata status = QUOL_TRY(status_of(target));
  if (status.type != fs::FileType::Directory || !QUOL_TRY(tree_has_no_links(target)))
    return false;
  return holds_source_files(source, target);
}

}  // namespace quol::profile
