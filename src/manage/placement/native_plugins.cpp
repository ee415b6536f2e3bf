#include "manage/placement/native_plugins.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <ranges>
#include <set>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/bundle/rules.hpp"
#include "manage/formats/jsonc.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/tree_flush.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/items.hpp"
#include "manage/placement/mod_paths.hpp"
#include "manage/placement/receipt_write.hpp"
#include "manage/placement/work_folders.hpp"
#include "manage/placement/xhl_core.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;
namespace fs = host::fs;
using records::Marker;
using records::Placement;
using records::PlacementList;

namespace {

constexpr std::string_view kHostLogName = "xhl-native-plugin-host.log";

// One native mod of the profile that carries the host.
struct XhlCoreCarrier {
  stdfs::path item_folder;
  ProfileMod mod;
  std::vector<DllTarget> dlls;
};

// One file of a copy: its path in the copy, its digest, and where its bytes come from (a file of
// the Library item, streamed when it is written) or the bytes themselves (the copy's native.json).
struct PlannedFile {
  std::string path;
  std::string sha256;
  std::optional<stdfs::path> source;
  std::string contents;
};

Error refused(std::string message) {
  return util::error_new(ErrorCode::Refused, std::move(message));
}

// `hash::sha256_file` with "reading <path>: " before its message.
Result<hash::FileDigest> sha256_reading(const stdfs::path& path) {
  auto digest = hash::sha256_file(path);
  if (!digest) {
    digest.error().message =
        fmt::format("reading {}: {}", util::path_display(path), digest.error().message);
  }
  return digest;
}

// Streams `source` into the new file `target`, flushed; the bytes must have `sha256`, else the
// item changed while it was copied. The copy is made as a new copy (0666 and the source's
// execute bits, less every right of a class the source denies read) for the umask to narrow.
Result<void> copy_checked(const stdfs::path& source, const stdfs::path& target,
                          std::string_view sha256) {
  fs::Fd in = QUOL_TRY(util::in_context(fs::open_read(source, true), "reading", source));
  const fs::Metadata meta = QUOL_TRY(util::in_context(fs::fstat(in.get()), "reading", source));
  const auto source_mode = static_cast<mode_t>(meta.mode & 0777);
  const mode_t mode = (0666 | (source_mode & 0111)) &
                      ~fs::rights_withheld(source_mode, fs::FileType::Regular);
  fs::Fd out = QUOL_TRY(util::in_context(fs::open_write(target, fs::Create::Exclusive, mode),
                                         "creating", target));
  hash::Sha256 digest;
  std::vector<std::byte> buffer(hash::kReadChunk);
  for (;;) {
    const std::size_t got =
        QUOL_TRY(util::in_context(fs::read_some(in.get(), buffer), "reading", source));
    if (got == 0)
      break;
    digest.update(buffer.data(), got);
    QUOL_TRY(util::in_context(fs::write_all(out.get(), std::span(buffer).first(got)), "writing",
                              target));
  }
  if (digest.hex() != sha256) {
    return std::unexpected(util::error_new(
        ErrorCode::HashMismatch, fmt::format("{}: changed while copying", util::path_display(source))));
  }
  return util::flush_with_context(out.get(), target);
}

Result<void> write_new_file(const stdfs::path& target, std::string_view contents) {
  fs::Fd out = QUOL_TRY(util::in_context(fs::open_write(target, fs::Create::Exclusive), "creating",
                                         target));
  QUOL_TRY(util::in_context(fs::write_all(out.get(), contents), "writing", target));
  return util::flush_with_context(out.get(), target);
}

// The folders from `top` down to `folder` that do not exist yet, created in that order; the
// created ones are appended to `created`.
Result<void> create_folders(const stdfs::path& top, const stdfs::path& folder,
                            std::vector<stdfs::path>& created) {
  std::vector<stdfs::path> missing;
  for (stdfs::path at = folder; !fs::exists_nofollow(at); at = at.parent_path()) {
    missing.push_back(at);
    if (at == top || !at.has_relative_path())
      break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    QUOL_TRY(util::in_context(fs::create_dir(*it), "creating", *it));
    created.push_back(*it);
  }
  return {};
}

// The all-or-nothing update of one copy: the new files are staged and checked in new/ of a work
// folder beside the copy, the files they replace and the stale ones are moved into old/, the new
// ones renamed in, then the receipt is recorded. A failure undoes the moves newest first.
class CopyUpdate {
 public:
  CopyUpdate(const stdfs::path& game, const stdfs::path& copy) : game_(game), copy_(copy) {}

  Result<void> run(const std::vector<const PlannedFile*>& writes,
                   const std::vector<std::string>& replaced, const std::vector<std::string>& stale,
                   PlacementList& receipts, const Placement& receipt) {
    work_ = QUOL_TRY(util::create_random_folder(copy_.parent_path(), kPlaceWorkPrefix));
    auto done = apply(writes, replaced, stale, receipts, receipt);
    if (done) {
      remove_work_folder(work_);
      return {};
    }
    if (auto undone = undo(); !undone)
      return std::unexpected(keep_for_recovery(game_, work_, std::move(done.error())));
    forget_work_receipt(work_);
    remove_work_folder(work_);
    return done;
  }

 private:
  Result<void> apply(const std::vector<const PlannedFile*>& writes,
                     const std::vector<std::string>& replaced,
                     const std::vector<std::string>& stale, PlacementList& receipts,
                     const Placement& receipt) {
    const stdfs::path fresh = work_ / "new";
    const stdfs::path old = work_ / "old";
    QUOL_TRY(util::in_context(fs::create_dir(fresh), "creating", fresh));
    QUOL_TRY(util::in_context(fs::create_dir(old), "creating", old));
    std::vector<stdfs::path> staging_folders;
    for (const PlannedFile* file : writes) {
      const stdfs::path staged = fresh / file->path;
      QUOL_TRY(create_folders(fresh, staged.parent_path(), staging_folders));
      if (file->source)
        QUOL_TRY(copy_checked(*file->source, staged, file->sha256));
      else
        QUOL_TRY(write_new_file(staged, file->contents));
    }
    // Every new file is staged: the receipt goes into the work folder before the copy changes,
    // so that the next run finishes an update that was stopped (repair.hpp).
    QUOL_TRY(write_work_receipt(work_, receipt));
    // The entries of the copy that change: the folders created for it and the files moved out
    // and in.
    std::vector<stdfs::path> changed;
    for (const std::vector<std::string>* names : {&replaced, &stale}) {
      for (const std::string& name : *names) {
        QUOL_TRY(move(copy_ / name, old / name, old, staging_folders));
        changed.push_back(copy_ / name);
      }
    }
    for (const PlannedFile* file : writes) {
      QUOL_TRY(move(fresh / file->path, copy_ / file->path, copy_.parent_path(), created_));
      changed.push_back(copy_ / file->path);
    }
    // They are on the disk before the receipt vouches for the copy.
    changed.insert(changed.end(), created_.begin(), created_.end());
    QUOL_TRY(util::flush_folders_holding(changed));
    return record_placement(game_, receipts, receipt);
  }

  Result<void> move(const stdfs::path& from, const stdfs::path& to, const stdfs::path& top,
                    std::vector<stdfs::path>& created) {
    QUOL_TRY(create_folders(top, to.parent_path(), created));
    QUOL_TRY(util::in_context(fs::rename(from, to), "renaming to", to));
    moves_.push_back({from, to});
    return {};
  }

  Result<void> undo() {
    for (auto it = moves_.rbegin(); it != moves_.rend(); ++it)
      QUOL_TRY(util::in_context(fs::rename(it->second, it->first), "renaming to", it->first));
    // Folders the update created in the game folder go again when they are empty.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it)
      (void)fs::remove_dir(*it);
    return {};
  }

  stdfs::path game_;
  stdfs::path copy_;
  stdfs::path work_;
  std::vector<std::pair<stdfs::path, stdfs::path>> moves_;
  std::vector<stdfs::path> created_;
};

// One pass of activation or play-once over the carriers, with what the passes share.
class NativePluginPass {
 public:
  NativePluginPass(const stdfs::path& data_folder, const stdfs::path& game,
                   PlacementList& receipts, NativePluginMode mode)
      : data_folder_(data_folder), game_(game), receipts_(receipts), mode_(mode) {}

  std::vector<stdfs::path> current_copies;
  std::optional<ProfileFile> active_profile;

  Result<void> bring_up_to_date(const XhlCoreCarrier& carrier) {
    const std::string label = mod_label(ModKind::Native, carrier.mod.id);
    const stdfs::path copy = quol_chain_path(game_, carrier.mod.id);
    current_copies.push_back(copy);
    const Marker wanted{1, ModKind::Native, carrier.mod.id, carrier.mod.version, carrier.mod.hash};
    const Placement* old = first_receipt_of(copy, false);

    if (mode_ == NativePluginMode::PlayOnce && holds_active_version(old, wanted)) {
      return std::unexpected(util::error_new(
          ErrorCode::Unsupported,
          fmt::format("{}: XHL-Core runs from Quol's copy in {}, which holds the active profile's "
                      "version; activate this profile to change it before playing (play-once "
                      "keeps the active selection)",
                      label, util::path_display(copy))));
    }
    QUOL_TRY(check_safe_path(data_folder_, carrier.item_folder));
    QUOL_TRY(check_safe_path(game_, copy));
    QUOL_TRY(check_not_held_for_recovery(game_, copy));

    const std::vector<PlannedFile> planned = QUOL_TRY(plan_copy(carrier));
    std::map<std::string, std::string> digests;
    for (const PlannedFile& file : planned)
      digests.emplace(file.path, file.sha256);
    old = first_receipt_of(copy, true);

    // Which planned files are written, and which of them replace a file Quol wrote before.
    std::vector<const PlannedFile*> writes;
    std::vector<std::string> replaced;
    for (const PlannedFile& file : planned) {
      const stdfs::path target = copy / file.path;
      QUOL_TRY(check_safe_path(game_, target));
      const auto present = QUOL_TRY(sha256_if_present(target));
      if (present && *present == file.sha256)
        continue;
      if (present && !recorded_as(old, file.path, *present)) {
        return std::unexpected(refused(
            fmt::format("{}: not the file Quol placed (changed since, or put there by hand); Quol "
                        "leaves the copy as it is",
                        util::path_display(target))));
      }
      writes.push_back(&file);
      if (present)
        replaced.push_back(file.path);
    }
    std::vector<std::string> stale;
    if (old != nullptr) {
      for (const auto& [name, digest] : old->files) {
        if (digests.contains(name))
          continue;
        QUOL_TRY(bundle::check_entry_name(name));
        const stdfs::path target = copy / name;
        QUOL_TRY(check_safe_path(game_, target));
        if (QUOL_TRY(sha256_if_present(target)) == digest)
          stale.push_back(name);
      }
    }

    const Placement receipt{copy, wanted, digests, std::nullopt, false};
    if (writes.empty() && stale.empty()) {
      if (old != nullptr && records::marker_eq(old->marker, wanted) && old->files == digests)
        return {};
      return record_placement(game_, receipts_, receipt);
    }
    return CopyUpdate(game_, copy).run(writes, replaced, stale, receipts_, receipt);
  }

  // Activation: each chain-folder copy that belongs to no carrier any more goes, unless its files
  // changed or its removal fails; those stay as retained placements.
  void remove_old_copies(PlacementOutcome& outcome) {
    const PlacementList before = receipts_;
    for (const Placement& receipt : before) {
      if (!is_chain_folder_placement(game_, receipt))
        continue;
      const bool current = std::ranges::any_of(current_copies, [&](const stdfs::path& copy) {
        return util::same_components(copy, receipt.path);
      });
      if (current)
        continue;
      if (auto retained = remove_chain_folder_copy(game_, receipts_, receipt))
        outcome.retained.push_back(std::move(*retained));
    }
  }

 private:
  const Placement* first_receipt_of(const stdfs::path& copy, bool chain_folder_only) const {
    for (const Placement& receipt : receipts_) {
      if (util::same_components(receipt.path, copy) &&
          (!chain_folder_only || is_chain_folder_placement(game_, receipt)))
        return &receipt;
    }
    return nullptr;
  }

  static bool recorded_as(const Placement* old, const std::string& path, const std::string& sha) {
    if (old == nullptr)
      return false;
    const auto found = old->files.find(path);
    return found != old->files.end() && found->second == sha;
  }

  bool holds_active_version(const Placement* old, const Marker& wanted) const {
    if (old == nullptr || records::marker_eq(old->marker, wanted) || !active_profile)
      return false;
    return std::ranges::any_of(active_profile->mods.native, [&](const FolderMod& entry) {
      return same_native_plugin_entry(old->marker, entry);
    });
  }

  // The files of the copy: the item's files checked against the Library, with the hosts renamed,
  // without the hosts' logs and mods folders, and the copy's own native.json last.
  Result<std::vector<PlannedFile>> plan_copy(const XhlCoreCarrier& carrier) const {
    std::vector<std::string> renamed_entries;
    std::vector<std::pair<std::string, std::string>> renames;
    for (const DllTarget& dll : carrier.dlls) {
      if (dll.target == dll.entry)
        continue;
      renames.emplace_back(util::ascii_lower(dll.entry), dll.target);
      renamed_entries.push_back(renames.back().first);
    }
    const std::vector<std::string> prefixes = parent_dir_prefixes(renamed_entries);

    const std::vector<hash::HashedFile> listing =
        QUOL_TRY(hash::hash_folder_files(carrier.item_folder));
    const auto not_log = [&](const hash::HashedFile& file) {
      return !is_host_log_file(prefixes, file.path);
    };
    if (QUOL_TRY(hash::content_digest(listing)) != carrier.mod.hash &&
        QUOL_TRY(hash::content_digest_of_iter(listing | std::views::filter(not_log))) !=
            carrier.mod.hash) {
      return std::unexpected(util::error_new(
          ErrorCode::HashMismatch, fmt::format("{}: the Library entry changed since it was imported",
                                               util::path_display(carrier.item_folder))));
    }

    std::vector<PlannedFile> planned;
    for (const hash::HashedFile& file : listing) {
      const std::string lower = util::ascii_lower(file.path);
      const bool in_host_mods = std::ranges::any_of(prefixes, [&](const std::string& prefix) {
        return lower.starts_with(prefix + "mods/");
      });
      if (!not_log(file) || in_host_mods || file.path == "native.json")
        continue;
      // The item's bytes are only streamed here, to check them; they are read again when the
      // file is written.
      const stdfs::path source = carrier.item_folder / file.path;
      const hash::FileDigest read = QUOL_TRY(sha256_reading(source));
      if (read.sha256 != file.sha256) {
        return std::unexpected(util::error_new(
            ErrorCode::HashMismatch,
            fmt::format("{}: changed while copying", util::path_display(source))));
      }
      const auto rename = std::ranges::find(renames, lower, &std::pair<std::string, std::string>::first);
      planned.push_back({rename != renames.end() ? rename->second : file.path, file.sha256,
                         source, {}});
    }

    const std::string text = QUOL_TRY(read_native_json_text(carrier.item_folder));
    json::Value value = QUOL_TRY(jsonc::parse_to_value(text));
    json::Array dlls;
    for (const DllTarget& dll : carrier.dlls)
      dlls.emplace_back(dll.target);
    value.set("dlls", json::Value(std::move(dlls)));
    std::string rendered = QUOL_TRY(to_pretty_json(value)) + "\n";
    hash::Sha256 sha;
    sha.update(rendered);
    std::string digest = sha.hex();
    planned.push_back({"native.json", std::move(digest), std::nullopt, std::move(rendered)});
    return planned;
  }

  const stdfs::path& data_folder_;
  const stdfs::path& game_;
  PlacementList& receipts_;
  NativePluginMode mode_;
};

std::vector<XhlCoreCarrier> find_carriers(const stdfs::path& data_folder,
                                          std::span<const ProfileMod> native_mods) {
  std::vector<XhlCoreCarrier> carriers;
  for (const ProfileMod& mod : native_mods) {
    if (!mod.enabled)
      continue;
    const auto item = library::find_existing_library_item(
        data_folder, {mod.id, mod.version, mod.hash, ModKind::Native});
    if (!item)
      continue;
    if (auto dlls = xhl_core_dll_of(*item))
      carriers.push_back({*item, mod, std::move(*dlls)});
  }
  return carriers;
}

}  // namespace

Result<void> place_native_plugins(const stdfs::path& data_folder,
                                  std::span<const ProfileMod> native_mods, const stdfs::path& game,
                                  PlacementList& receipts, PlacementOutcome& outcome,
                                  NativePluginMode mode) {
  NativePluginPass pass(data_folder, game, receipts, mode);
  if (mode == NativePluginMode::PlayOnce)
    pass.active_profile = QUOL_TRY(profile::read_profile_file(game));
  for (const XhlCoreCarrier& carrier : find_carriers(data_folder, native_mods)) {
    auto done = pass.bring_up_to_date(carrier);
    if (done)
      continue;
    if (mode == NativePluginMode::PlayOnce)
      return done;
    const stdfs::path copy = quol_chain_path(game, carrier.mod.id);
    std::string note = fmt::format(
        "{}: Quol's copy of XHL-Core in {} was not written ({}); the game loads what is there now, "
        "if anything",
        mod_label(ModKind::Native, carrier.mod.id), util::path_display(copy),
        strip_path_prefix(copy, done.error().message));
    // An update whose undo failed left files in its work folder: the note says where.
    note += recovery_words(done.error());
    outcome.notes.push_back(std::move(note));
  }
  if (mode == NativePluginMode::Activation)
    pass.remove_old_copies(outcome);
  return {};
}

bool is_chain_folder_placement(const stdfs::path& game, const Placement& receipt) {
  if (receipt.marker.kind != ModKind::Native || receipt.game_folder)
    return false;
  const stdfs::path chain_folder = quol_chain_path(game, "id").parent_path();
  if (!receipt.path.has_parent_path() || chain_folder.empty())
    return !receipt.path.has_parent_path() && chain_folder.empty();
  return util::same_components(receipt.path.parent_path(), chain_folder);
}

Result<std::vector<std::string>> remove_placed_files(const stdfs::path& game,
                                                     PlacementList& receipts,
                                                     const Placement& receipt) {
  QUOL_TRY(check_not_held_for_recovery(game, receipt.path));
  std::vector<stdfs::path> deletes;
  std::vector<std::string> changed;
  for (const auto& [name, digest] : receipt.files) {
    QUOL_TRY(bundle::check_entry_name(name));
    const stdfs::path path = receipt.path / name;
    QUOL_TRY(check_safe_path(game, path));
    const auto present = sha256_if_present(path);
    if (present && !*present)
      continue;
    if (present && **present == digest)
      deletes.push_back(path);
    else
      changed.push_back(name);
  }
  if (!changed.empty())
    return changed;

  for (const stdfs::path& path : deletes)
    QUOL_TRY(util::in_context(fs::remove_file(path), "removing", path));

  // The folders left empty, deepest first, each once; a folder still holding something stays.
  // Every folder of a listed file counts (also of one a stopped removal deleted already), and
  // they go before the receipt does, so that a removal stopped half-way leaves nothing that the
  // next one does not finish.
  const stdfs::path top = receipt.path;
  std::set<stdfs::path> folders;
  for (const auto& [name, digest] : receipt.files) {
    for (stdfs::path at = (top / name).parent_path();; at = at.parent_path()) {
      folders.insert(at);
      if (util::same_components(at, top) || !at.has_relative_path())
        break;
    }
  }
  std::vector<stdfs::path> ordered(folders.begin(), folders.end());
  std::ranges::stable_sort(ordered, util::cmp_deepest_first);
  std::vector<stdfs::path> removed = deletes;
  for (const stdfs::path& folder : ordered) {
    if (fs::remove_dir(folder))
      removed.push_back(folder);
  }
  // The removals are on the disk before the receipt stops naming the copy: a power loss never
  // brings back files that no receipt owns. A failed flush keeps the receipt, and the next
  // removal finds the files gone and finishes.
  QUOL_TRY(util::flush_folders_holding(removed));

  PlacementList kept;
  for (const Placement& other : receipts) {
    if (!util::same_components(other.path, receipt.path))
      kept.push_back(other);
  }
  QUOL_TRY(write_placements(game, kept));
  receipts = std::move(kept);
  return std::vector<std::string>{};
}

Result<std::optional<std::string>> sha256_if_present(const stdfs::path& path) {
  const auto meta = fs::lstat(path);
  if (!meta) {
    if (meta.error().kind == host::IoKind::NotFound)
      return std::optional<std::string>();
    return std::unexpected(util::io_error("inspecting", path, meta.error()));
  }
  if (meta->type != fs::FileType::Regular)
    return std::unexpected(refused(fmt::format("{}: not a regular file", util::path_display(path))));
  const hash::FileDigest digest = QUOL_TRY(sha256_reading(path));
  return std::optional<std::string>(digest.sha256);
}

std::vector<std::string> parent_dir_prefixes(std::span<const std::string> texts) {
  std::vector<std::string> prefixes;
  for (const std::string& text : texts) {
    const std::size_t slash = text.rfind('/');
    prefixes.push_back(slash == std::string::npos ? std::string() : text.substr(0, slash + 1));
  }
  return prefixes;
}

bool is_host_log_file(std::span<const std::string> prefixes, std::string_view path) {
  const std::string lower = util::ascii_lower(path);
  return std::ranges::any_of(prefixes, [&](const std::string& prefix) {
    return lower.size() == prefix.size() + kHostLogName.size() && lower.starts_with(prefix) &&
           lower.ends_with(kHostLogName);
  });
}

bool same_native_plugin_entry(const Marker& marker, const FolderMod& entry) {
  return entry.enabled && entry.id == marker.id && entry.version == marker.version &&
         entry.hash == marker.hash;
}

std::optional<RetainedPlacement> remove_chain_folder_copy(const stdfs::path& game,
                                                          PlacementList& receipts,
                                                          const Placement& receipt) {
  auto changed = remove_placed_files(game, receipts, receipt);
  if (!changed) {
    return RetainedPlacement{receipt.path,
                             strip_path_prefix(receipt.path, changed.error().message), false,
                             false};
  }
  if (!changed->empty())
    return xhl_core_copy_changed_note(receipt.path, *changed);
  return std::nullopt;
}

RetainedPlacement xhl_core_copy_changed_note(const stdfs::path& path,
                                             std::span<const std::string> files) {
  return {path,
          fmt::format("files of Quol's XHL-Core copy were changed since Quol placed them ({}); "
                      "Quol neither updates nor removes it",
                      join_names_short(files)),
          false, false};
}

}  // namespace quol::engine_mods
