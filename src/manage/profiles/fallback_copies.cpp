#include "manage/profiles/fallback_copies.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>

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

// Whether two files have the same size and SHA-256. Each file is read once per run: the copies
// of a kind are compared with their items when the profile file is built, when the copies are
// planned and again when they are checked.
Result<bool> same_file(const stdfs::path& a, const stdfs::path& b) {
  const hash::FileDigest da = QUOL_TRY(hash::file_digest_cached(a));
  const hash::FileDigest db = QUOL_TRY(hash::file_digest_cached(b));
  return da.sha256 == db.sha256 && da.size == db.size;
}

// The content digest of a folder, its files read once per run.
Result<std::string> content_digest(const stdfs::path& folder) {
  return hash::folder_content_digest(folder, hash::HashCache::Use);
}

// ".quol-copy-<id>-<n>".
std::string copy_name(std::string_view id, int n) {
  return fmt::format(".quol-copy-{}-{}", id, n);
}

// The mod ids a kind folder's entry can be a copy of: its name, and the <id> of a
// ".quol-copy-<id>-<n>" name written as `fallback_copy_folder` writes one.
std::vector<std::string> ids_named_by(std::string_view name) {
  std::vector<std::string> ids{std::string(name)};
  constexpr std::string_view kPrefix = ".quol-copy-";
  const std::size_t dash = name.rfind('-');
  if (!name.starts_with(kPrefix) || dash == std::string_view::npos || dash <= kPrefix.size())
    return ids;
  const std::string_view id = name.substr(kPrefix.size(), dash - kPrefix.size());
  const std::string_view number = name.substr(dash + 1);
  int n = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
  if (error == std::errc() && n >= 1 && n <= kLastCopyNumber && copy_name(id, n) == name)
    ids.emplace_back(id);
  return ids;
}

Result<std::vector<fs::DirEntry>> listing(const stdfs::path& folder) {
  return util::in_context(fs::list_dir(folder), "reading", folder);
}

// How two trees' files are compared: every file by size and SHA-256; for a copy whose content
// digest already equals an item's recorded one, by size, and by SHA-256 only where the digest
// leaves a file out (a name beginning with "."); or by size alone, no file read, to learn whether
// a folder can be a copy at all before its digest is computed.
enum class Contents { Hashed, DigestVouched, SizesOnly };

// Whether two folders hold the same names, folders and files, no links anywhere (see
// `folders_identical`).
Result<bool> same_trees(const stdfs::path& a, const stdfs::path& b, Contents contents) {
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
    // Below a name the digest leaves out, every file is compared by its bytes.
    const Contents below =
        contents == Contents::DigestVouched && name.starts_with('.') ? Contents::Hashed : contents;
    if (sa.type == fs::FileType::Directory) {
      if (sb.type != fs::FileType::Directory || !QUOL_TRY(same_trees(pa, pb, below)))
        return false;
      continue;
    }
    const auto plain = [](const fs::Metadata& m) {
      return m.type != fs::FileType::Directory && m.type != fs::FileType::Symlink;
    };
    if (!plain(sa) || !plain(sb) || sa.size != sb.size)
      return false;
    if (below == Contents::Hashed && !QUOL_TRY(same_file(pa, pb)))
      return false;
  }
  return true;
}

// Whether a kind folder's entry is Quol's own copy of a stored library item of its kind and of
// the id its name carries (any version, not only the profile's), leaving out the items recorded
// with the digest `except` when one is given: a real folder inside the game folder whose content
// digest equals an item's recorded digest, with the same entries as that item. No file of the
// entry is read unless a stored item of that id has its names, folders and file sizes; then its
// digest is computed once (each file read once per run). The items' files are not read: the
// library stores an item only when its files match its recorded digest, and never changes them.
// Every failure on the way means no.
bool is_own_copy(StoredItems& stored, const stdfs::path& game, ModKind kind,
                 const stdfs::path& entry, std::optional<std::string_view> except = {}) {
  if (!engine_mods::check_safe_path(game, entry))
    return false;
  auto status = fs::lstat(entry);
  if (!status || status->type != fs::FileType::Directory)
    return false;
  std::optional<Result<std::string>> digest;
  for (const std::string& id : ids_named_by(entry.filename().string())) {
    for (const library::LibraryItem& item : stored_items_of(stored, kind, id)) {
      if (except && item.record.hash == *except)
        continue;
      auto folder =
          library::find_existing_library_item(stored.data_folder, library::key_of(item.record));
      if (!folder)
        continue;
      if (auto alike = same_trees(*folder, entry, Contents::SizesOnly); !alike || !*alike)
        continue;
      if (!digest)
        digest = content_digest(entry);
      if (!*digest)
        return false;
      if (**digest != item.record.hash)
        continue;
      if (auto same = same_trees(*folder, entry, Contents::DigestVouched); same && *same)
        return true;
    }
  }
  return false;
}

// Deletes a copy: renamed into a locked work folder first, which then goes with everything in
// it, so that a stop half-way leaves a work folder the next pass removes, never part of a copy
// at a copy's name. False when the copy could not be moved (it stays whole).
bool discard_copy(const stdfs::path& path) {
  auto work = library::create_work_folder(path.parent_path(), kWorkWord);
  return work && fs::rename(path, work->path() / "copy");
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
  const std::string digest = QUOL_TRY(content_digest(to));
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
  StoredItems& stored;
  ReaderLevel& reader_level;

  // Whether a greeneye or flame entry at a planned copy's path is Quol's own copy of another
  // item than the planned one (an earlier version the copy name was taken back from), which the
  // new copy replaces. One holding the planned item's files stays to be checked and reused.
  bool replaced(const stdfs::path& path, const FallbackCopy& copy) const {
    return is_greeneye_or_flame(kind) &&
           is_own_copy(stored, install.path, kind, path, copy.mod.hash);
  }

  // Runs before the copies are made: a planned copy's path is left alone unless it holds an
  // earlier copy to be replaced; an unplanned greeneye or flame entry that is Quol's own copy of
  // a stored item is deleted; every other unplanned entry stays with its note.
  void sweep(const std::vector<FallbackCopy>& planned, std::vector<std::string>& notes) const {
    const stdfs::path folder = fallback_kind_folder(profile, install, kind);
    auto entries = fs::list_dir(folder);
    if (!entries)
      return;
    for (const fs::DirEntry& entry : *entries) {
      const stdfs::path path = folder / entry.name;
      const auto copy =
          std::ranges::find_if(planned, [&](const FallbackCopy& c) { return c.path == path; });
      if (copy != planned.end()) {
        // One that cannot be deleted stays, and the check of the copy refuses it.
        if (replaced(path, *copy))
          (void)discard_copy(path);
        continue;
      }
      // An own copy whose deletion fails stays, with its note.
      if (is_greeneye_or_flame(kind) && is_own_copy(stored, install.path, kind, path) &&
          discard_copy(path))
        continue;
      notes.push_back(fmt::format(
          "{}:{}: kept the unused profile copy at {}: its files are changed or unverified",
          manifest::mod_kind_name(kind), host::unicode::lossy_utf8(entry.name),
          util::path_display(path)));
    }
  }

  // Makes or checks one planned copy; true when a copy was made.
  Result<bool> bring_up_to_date(const FallbackCopy& copy) const {
    const stdfs::path item = QUOL_TRY(
        library::find_existing_library_item(stored.data_folder, library::key_of(kind, copy.mod)));
    // Checked from the game folder before anything is removed or copied: a link on the way would
    // carry the removal out of the game folder.
    QUOL_TRY(engine_mods::check_safe_path(install.path, copy.path));
    if (is_greeneye_or_flame(kind)) {
      auto status = fs::lstat(copy.path);
      if (!status && status.error().kind != host::IoKind::NotFound)
        return std::unexpected(util::io_error("checking", copy.path, status.error()));
      if (status) {
        const std::string digest = QUOL_TRY(content_digest(item));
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
      QUOL_TRY(util::in_context(fs::copy_file(item, file, fs::CopyModes::New), "copying to", file));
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

const std::vector<library::LibraryItem>& stored_items_of(StoredItems& stored, ModKind kind,
                                                         const std::string& id) {
  auto [at, added] = stored.by_id.try_emplace({kind, id});
  if (!added)
    return at->second;
  std::vector<library::LibraryItem>& items = at->second;
  items = library::read_id_items(stored.data_folder, kind, id);
  std::erase_if(items, [&](const library::LibraryItem& item) {
    return item.record.kind != kind || item.record.id != id;
  });
  return items;
}

Result<stdfs::path> fallback_copy_folder(StoredItems& stored, const Profile& profile,
                                         const GameInstall& install, ModKind kind,
                                         const ProfileMod& mod, const stdfs::path& item_folder) {
  const stdfs::path folder = fallback_kind_folder(profile, install, kind);
  QUOL_TRY(engine_mods::check_safe_path(install.path, folder));
  for (int n = 0; n <= kLastCopyNumber; ++n) {
    stdfs::path candidate = folder / (n == 0 ? mod.id : copy_name(mod.id, n));
    auto status = fs::lstat(candidate);
    if (!status) {
      if (status.error().kind == host::IoKind::NotFound)
        return candidate;
      return std::unexpected(util::io_error("checking", candidate, status.error()));
    }
    if (auto holds = folder_holds_copy_of(item_folder, candidate); holds && *holds)
      return candidate;
    // The sweep deletes Quol's own copy of an earlier item before the new copy is made.
    if (is_own_copy(stored, install.path, kind, candidate))
      return candidate;
  }
  return std::unexpected(util::error_new(
      ErrorCode::Refused, fmt::format("{}: no free fallback copy folder; existing files were kept",
                                      util::path_display(folder))));
}

Result<std::vector<FallbackCopy>> plan_fallback_copies(
    ModKind kind, const std::vector<ProfileMod>& mods, const Profile& profile,
    const GameInstall& install, StoredItems& stored, ReaderLevel& reader_level) {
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
    if (engine_mods::locate_run_folder_copy(stored.data_folder, kind, mod, install.path) &&
        reads_placed_copy(kind, reader_level))
      continue;
    const stdfs::path item = QUOL_TRY(
        library::find_existing_library_item(stored.data_folder, library::key_of(kind, mod)));
    // Taken first: an early return from inside the braces would leak the copied mod.
    stdfs::path folder = QUOL_TRY(fallback_copy_folder(stored, profile, install, kind, mod, item));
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
  // The plan and the sweep read each id's stored items once.
  StoredItems stored{data_folder, {}};
  const std::vector<FallbackCopy> planned = QUOL_TRY(
      plan_fallback_copies(kind, profile.mods.of(kind), profile, install, stored, reader_level));
  const KindPass pass{kind, profile, install, stored, reader_level};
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
  return same_trees(a, b, Contents::Hashed);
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
