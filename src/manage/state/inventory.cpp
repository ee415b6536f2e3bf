/*
 * Lists the mods lying in a game folder and explains for each whether something loads it and what
 * would change that. `list_game_folder_mods` first gathers the loaders and Quol's receipt, because
 * the explanations depend on both, then walks the scanned folders. Items are filtered by
 * `is_chosen`, turned into facts by `inspect_item` and into a verdict by `explain_item`, with the
 * shared answers held in one `ExplainContext`. In `explain_recognised` the first matching rule
 * decides, so the order of its checks is part of the result.
 */
#include "manage/state/inventory.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/chain/list.hpp"
#include "manage/engines/detect.hpp"
#include "manage/engines/dll_identity.hpp"
#include "manage/engines/dropins.hpp"
#include "manage/engines/mod_dll.hpp"
#include "manage/engines/shroudforge_install.hpp"
#include "manage/engines/table.hpp"
#include "manage/foundation/util.hpp"
#include "manage/install/receipt.hpp"
#include "manage/library/import.hpp"
#include "manage/library/items.hpp"
#include "manage/library/report.hpp"
#include "manage/placement/run_folders.hpp"
#include "manage/records/mod_names.hpp"

namespace quol::inventory {

namespace stdfs = std::filesystem;
using engines::DetectedClass;

namespace {

// The folder text the wrong-folder sentence points to for a kind.
std::string_view expected_folder(ModKind kind) {
  // These texts only go into sentences. The folders really searched are the rows of
  // `scanned_folders`, so a change to one has to be matched in the other.
  switch (kind) {
    case ModKind::Quol:
      return "quol/mods";
    case ModKind::Native:
      return "quol/native";
    case ModKind::Plugin:
      return "quol/plugins";
    case ModKind::Emf:
      return "emf/mods";
    case ModKind::Eml:
      return "mods and quol/eml/mods";
    case ModKind::Xhl:
      return "mods (only the separately installed XHL-Core reads these companions)";
    case ModKind::ShroudForge:
      return "ShroudForge's mods folder";
    case ModKind::Set:
      return "shrouded_engine_tweaks/mods";
    case ModKind::GreenEye:
      return "greeneye";
    case ModKind::Flame:
    case ModKind::Shroudtopia:
    case ModKind::Enshwick:
      return "mods";
    case ModKind::ShroudLink:
      return "shroudlink_mods";
    case ModKind::Ember:
      // Ember mods are explained before any folder is named.
      return "ember/mods";
  }
  return "quol/mods";
}

// The kinds of mods an engine runs; empty for the engines that run none.
std::vector<ModKind> kinds_run_by(Engine engine) {
  // ShroudForge is listed with EML mods too, so its loader can be the one named for an EML mod. An
  // empty result makes `add_engine_loader` drop the engine.
  switch (engine) {
    case Engine::Emf:
      return {ModKind::Emf};
    case Engine::ShroudForge:
      return {ModKind::ShroudForge, ModKind::Eml};
    case Engine::Eml:
      return {ModKind::Eml};
    case Engine::Set:
      return {ModKind::Set};
    case Engine::Enshwick:
      return {ModKind::Enshwick};
    case Engine::GreenEye:
      return {ModKind::GreenEye};
    case Engine::Shroudtopia:
      return {ModKind::Shroudtopia};
    case Engine::Flame:
      return {ModKind::Flame};
    case Engine::ShroudLink:
      return {ModKind::ShroudLink};
    case Engine::Ember:
      return {ModKind::Ember};
    default:
      return {};
  }
}

bool holds_kind(std::span<const ModKind> kinds, ModKind kind) {
  return std::ranges::find(kinds, kind) != kinds.end();
}

// The loader an identified DLL counts as, or none: Quol's proxy and identifications without an
// engine are none, and shroudlink's proxy counts only beside shroudlink_core.dll.
std::optional<Engine> counted_loader(const stdfs::path& game, const stdfs::path& dll,
                                     EngineKind kind) {
  if (kind == EngineKind::Quol)
    return std::nullopt;
  const std::optional<Engine> engine = engines::engine_from_engine_kind(kind);
  if (!engine)
    return std::nullopt;
  if (engine_mods::passed_over_shroudlink(game, kind, dll))
    return std::nullopt;
  return engine;
}

// A chain-list path with "/" separators made only of plain names: no drive, root, "." or "..".
bool is_plain_relative(std::string_view path) {
  if (path.empty())
    return false;
  std::size_t start = 0;
  // The loop also runs when `start` equals the size, so a trailing separator yields one more,
  // empty name: "mods/" is refused at its second name. A leading "/" fails the same way at the
  // first.
  while (start <= path.size()) {
    // The last name has no separator after it; `min` turns the npos of the search into the end of
    // the path.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == ".." || name.find(':') != std::string_view::npos)
      return false;
    start = end + 1;
  }
  return true;
}

void add_game_folder_loaders(const stdfs::path& game, std::vector<EngineLoader>& loaders) {
  for (const engines::FolderDll& dll : engines::identify_folder_dlls(game)) {
    if (!dll.identity)
      continue;
    // The loader is recorded by its bare file name. `explain_recognised` tells a DLL beside the
    // executable from a chained one by the missing "/".
    if (auto engine = counted_loader(game, game / dll.file_name, dll.identity->kind))
      add_engine_loader(loaders, *engine, dll.file_name);
  }
}

void add_chain_loaders(const stdfs::path& game, std::vector<EngineLoader>& loaders) {
  auto list = chain::read_chain_list(game);
  // A chain list that cannot be read adds no loaders and is not reported.
  if (!list)
    return;
  std::size_t examined = 0;
  for (const chain::ChainEntry& entry : list->chain) {
    if (!entry.relative || entry.over_limit)
      continue;
    // The count rises only for relative entries within the limit, but before the path is checked,
    // so an entry with a refused path still uses up a place. Exactly `kMaxChainEntries` entries
    // are examined before the loop ends.
    if (examined++ == kMaxChainEntries)
      break;
    // Backslashes are replaced before the check, otherwise a name such as "..\x.dll" would pass as
    // one plain name.
    const std::string path = util::replace_byte_char(entry.path, '\\', '/');
    if (!is_plain_relative(path))
      continue;
    const stdfs::path dll = game / "quol" / path;
    auto identity = pe::identify_dll_file_cached(dll);
    if (!identity)
      continue;
    if (auto engine = counted_loader(game, dll, identity->kind))
      add_engine_loader(loaders, *engine, "quol/" + path);
  }
}

// Quol's own files of the receipt, "/"-separated and ASCII lower-cased; none without a receipt.
std::optional<std::set<std::string>> receipt_files(const stdfs::path& game) {
  // A receipt that fails to read and one that does not exist give the same none, which the caller
  // takes as Quol not being installed.
  auto receipt = install::read_receipt(game);
  if (!receipt || !*receipt)
    return std::nullopt;
  std::set<std::string> files;
  // Both changes must match what `is_chosen` does to an item's path before it looks it up here.
  for (const ReceiptFile& file : (*receipt)->files)
    files.insert(util::ascii_lower(util::replace_byte_char(file.path, '\\', '/')));
  return files;
}

bool same_folder(const stdfs::path& a, const stdfs::path& b) {
  // The disk is asked only when the paths differ as written. A folder that cannot be resolved,
  // such as a missing one, then counts as different.
  if (util::same_components(a, b))
    return true;
  auto canonical_a = host::fs::canonical(a);
  auto canonical_b = host::fs::canonical(b);
  return canonical_a && canonical_b && *canonical_a == *canonical_b;
}

std::vector<InventoryFolder> scanned_folders(const stdfs::path& game) {
  struct Row {
    std::string_view path;
    std::vector<ModKind> kinds;
    bool dll_files, zip_files, subfolders;
  };
  // The row order is the order of the entries. The three flags say whether loose DLLs, loose .zip
  // files and subfolders count as items there; the kinds are those that something may load from
  // that folder.
  const Row rows[] = {
      {"quol/mods", {ModKind::Quol}, false, false, true},
      {"quol/native", {ModKind::Native}, false, false, true},
      {"quol/plugins", {ModKind::Plugin}, true, false, false},
      {"emf/mods", {ModKind::Emf}, true, false, true},
      {"quol/eml/mods", {ModKind::Eml}, false, true, true},
      {"mods",
       {ModKind::Eml, ModKind::Xhl, ModKind::Flame, ModKind::Shroudtopia, ModKind::Enshwick},
       true,
       true,
       true},
      {"shrouded_engine_tweaks/mods", {ModKind::Set}, false, false, true},
      {"greeneye", {ModKind::GreenEye}, false, false, true},
      {"shroudlink_mods", {ModKind::ShroudLink}, true, false, true},
      {"ember/mods", {ModKind::Ember}, false, false, true},
  };
  std::vector<InventoryFolder> folders;
  for (const Row& row : rows)
    folders.push_back({"", game / row.path, row.kinds, row.dll_files, row.zip_files,
                       row.subfolders});
  const stdfs::path shroudforge_folder = shroudforge::mods_folder(game);
  // ShroudForge's folder is asked for at run time and may be one of the rows above. Its kind then
  // joins that row, so the folder is not scanned twice; the row keeps its own flags.
  auto same = std::ranges::find_if(folders, [&](const InventoryFolder& folder) {
    return same_folder(folder.path, shroudforge_folder);
  });
  if (same != folders.end())
    same->kinds.push_back(ModKind::ShroudForge);
  else
    folders.push_back({"", shroudforge_folder, {ModKind::ShroudForge}, false, false, true});
  for (InventoryFolder& folder : folders)
    folder.label = display_relative_path(game, folder.path);
  return folders;
}

// One item of a folder listing.
struct FolderItem {
  std::string name;  // as UTF-8 text
  std::string sort_key;
  stdfs::path path;
  bool folder = false;
  bool link = false;
  std::uint64_t size = 0;  // files only, read once the file is chosen
};

// The folder's first `kMaxFolderItems` items in listing order, sorted by their lower-cased names;
// a further item marks the inventory truncated and the rest of the folder is not read. None when
// the folder is missing or is no folder.
std::vector<FolderItem> list_folder_items(const InventoryFolder& folder, ModInventory& inventory) {
  auto listed = host::fs::list_dir_bounded(folder.path, kMaxFolderItems);
  if (!listed) {
    const int code = listed.error().os_code;
    // A missing folder, or a file in its place, is the normal case for a loader that is not used.
    // Other failures are reported under the folder's label.
    if (listed.error().kind != host::IoKind::NotFound && code != ENOTDIR)
      inventory.unreadable.push_back({folder.label, host::describe(listed.error())});
    return {};
  }
  if (listed->more)
    inventory.truncated = true;
  std::vector<FolderItem> items;
  for (const host::fs::DirEntry& entry : listed->entries) {
    FolderItem item;
    item.name = host::unicode::lossy_utf8(entry.name);
    item.sort_key = host::unicode::to_lower(item.name);
    // The path is built from the raw entry name, not from the converted text, so an item whose
    // name is not valid UTF-8 can still be opened.
    item.path = folder.path / entry.name;
    item.link = entry.type == host::fs::FileType::Symlink;
    item.folder = entry.type == host::fs::FileType::Directory;
    items.push_back(std::move(item));
  }
  // Names that differ only in case, such as "Foo" and "foo", have equal keys and keep their
  // listing order.
  std::ranges::stable_sort(items, {}, &FolderItem::sort_key);
  return items;
}

bool ends_with(std::string_view lower_name, std::string_view suffix) {
  return lower_name.ends_with(suffix);
}

// Whether a folder item carries a mark that keeps it out: Quol placed it, or it is switched off.
bool holds_skip_mark(const stdfs::path& folder) {
  for (std::string_view name : {".quol-library.json", ".quol-source.json", ".quol-managed",
                                ".disabled"}) {
    // The check does not follow links, so a mark that is a dangling link still counts.
    if (host::fs::exists_nofollow(folder / name))
      return true;
  }
  return false;
}

// Whether the item counts in its folder.
bool is_chosen(const FolderItem& item, const InventoryFolder& folder, const stdfs::path& game,
               const std::optional<std::set<std::string>>& own_files) {
  // Folds ASCII letters only, which is enough for the fixed names and endings compared below.
  const std::string lower = util::ascii_lower(item.name);
  if (item.name.starts_with('.') || lower == "__macosx")
    return false;
  // A link is kept so that it can be explained, although its target is not looked at. In
  // `quol/plugins`, which takes no subfolders, "foo.dll" is kept as a link and "foo" is not.
  if (item.link)
    return folder.subfolders || ends_with(lower, ".dll");
  if (item.folder) {
    if (!folder.subfolders || holds_skip_mark(item.path))
      return false;
    // Only a folder that serves Enshwick mods leaves out a subfolder of this name; elsewhere it is
    // an item like the others.
    return !(holds_kind(folder.kinds, ModKind::Enshwick) && lower == "enshwick");
  }
  const bool dll = folder.dll_files && ends_with(lower, ".dll");
  if (!dll && !(folder.zip_files && ends_with(lower, ".zip")))
    return false;
  // Plugins lie among Quol's own DLLs. The name prefix works without a receipt; the receipt
  // catches Quol's files under other names.
  if (dll && holds_kind(folder.kinds, ModKind::Plugin)) {
    if (lower.starts_with("quol-"))
      return false;
    if (own_files && own_files->contains(util::ascii_lower(display_relative_path(game, item.path))))
      return false;
  }
  return true;
}

// Whether a folder item holds an oversized DLL among its first `kMaxFolderItems` readable
// entries; an entry whose size cannot be read neither counts nor stops the scan, and the folder is
// read no further than the scan goes.
bool folder_holds_large_dll(const stdfs::path& folder) {
  auto reader = host::fs::DirReader::open(folder);
  // A folder that cannot be opened counts as holding no large DLL, which leaves the failure to the
  // classification that follows in `inspect_item`.
  if (!reader)
    return false;
  std::size_t readable = 0;
  while (readable < kMaxFolderItems) {
    auto entry = reader->next();
    // A read error and the end of the folder both end the scan. Only direct entries are looked at,
    // not those of subfolders.
    if (!entry || !*entry)
      return false;
    const std::optional<bool> large = is_large_dll_entry(folder / (*entry)->name);
    if (!large)
      continue;
    if (*large)
      return true;
    ++readable;
  }
  return false;
}

std::size_t count_mods_inside(const engines::DetectedMod& candidate) {
  return static_cast<std::size_t>(
      std::ranges::count_if(candidate.inner, [](const engines::DetectedMod& inner) {
        // A server modpack has no library kind of its own but still counts as a mod for the
        // sentence about folders of mods.
        return library::library_kind_of(inner.detected_class).has_value() ||
               inner.detected_class == DetectedClass::ServerModpack;
      }));
}

InventoryItem inspect_item(const FolderItem& found, const stdfs::path& game) {
  InventoryItem item;
  item.file_name = found.name;
  item.full_path = found.path;
  item.path = display_relative_path(game, found.path);
  // Links are settled first, so nothing below opens what they point to.
  if (found.link) {
    item.seen = ItemSeen::Link;
    return item;
  }
  const std::string lower = util::ascii_lower(found.name);
  // A .zip is not opened: it is taken as an EML mod by its ending alone, and `is_chosen` lets one
  // through only in folders that take .zip files. The name loses its last four characters, so
  // "Foo.zip" becomes "Foo".
  if (!found.folder && ends_with(lower, ".zip")) {
    item.category = DetectedClass::Eml;
    item.kind = ModKind::Eml;
    item.description = "a .zip in EML's folder";
    item.name = found.name.substr(0, found.name.size() - 4);
    return item;
  }
  // The size limit comes before the classification, so an oversized DLL is not handed to it. For a
  // loose file this relies on the caller having filled in `size`.
  if (found.folder ? folder_holds_large_dll(found.path) : found.size > kMaxInspectedDllBytes) {
    item.seen = ItemSeen::LargeDll;
    return item;
  }
  auto candidate = library::classify_import_source(found.path);
  if (!candidate) {
    item.seen = ItemSeen::Failed;
    item.failure = candidate.error().message;
    return item;
  }
  item.category = candidate->detected_class;
  item.kind = library::library_kind_of(candidate->detected_class);
  item.description = candidate->description;
  item.id = candidate->id;
  item.version = candidate->version;
  item.name = candidate->name;
  // The count is needed only for an item without a kind, where it separates a folder of mods from
  // something unknown.
  if (!item.kind)
    item.mods_inside = count_mods_inside(*candidate);
  return item;
}

bool is_blank(std::string_view text) {
  return host::unicode::trim(text).empty();
}

// The description as a sentence: trimmed, its first character in upper case, a full stop added.
std::string as_sentence(std::string_view description) {
  const std::string_view trimmed = host::unicode::trim(description);
  std::size_t after_first = 0;
  // `after_first` ends up behind the whole first character, so one of several bytes is upper-cased
  // in one piece: "a server pack" becomes "A server pack.".
  host::unicode::decode_next(trimmed, after_first);
  std::string sentence = host::unicode::to_upper(trimmed.substr(0, after_first));
  sentence += trimmed.substr(after_first);
  if (!sentence.ends_with('.'))
    sentence += '.';
  return sentence;
}

void set_status(InventoryEntry& entry, EntryLoad loads, EntryRemedy remedy,
                EntryAttention attention) {
  // The three values are set together, so a later verdict leaves nothing of an earlier one behind.
  entry.loads = loads;
  entry.remedy = remedy;
  entry.attention = attention;
}

// The id of the profile's mod of the item's kind that is the same mod, or none.
const ProfileMod* profile_copy_of(const InventoryItem& item, const ExplainContext& context) {
  // The item must have a kind. Only the profile's mods of that kind are compared, so an equal id
  // under another kind is no match.
  const std::vector<ProfileMod>& mods = context.profile->mods.of(*item.kind);
  // The profile may hold the id as the mod wrote it, in another case, or in its slug form; either
  // match is enough.
  if (item.id) {
    const std::string slug = library::slugify_mod_id(*item.id);
    for (const ProfileMod& mod : mods) {
      if (util::eq_ignore_ascii_case(mod.id, *item.id) || mod.id == slug)
        return &mod;
    }
  }
  // Without an id, or when none matched, the mod is recognised by where it was imported from. The
  // path has to be equal as text, and a library item without a readable record or source is passed
  // over.
  const std::string full_path = util::path_display(item.full_path);
  for (const ProfileMod& mod : mods) {
    auto record = library::read_import_record(
        context.library_root, library::LibraryItemKey{mod.id, mod.version, mod.hash, *item.kind});
    if (record && record->source && record->source->from == full_path)
      return &mod;
  }
  return nullptr;
}

std::string_view loader_name(const EngineLoader& loader) {
  if (loader.engine == Engine::Eml)
    return "EML";
  return engines::engine_display_name(loader.engine);
}

// The drop-in rung: the sentence, with the loader beside the executable when there is one.
void explain_dropins(InventoryEntry& entry, ModKind kind, const EngineLoader* loader,
                     const Profile& profile) {
  // A loader is passed in only when it lies beside the executable, the platform is not Windows and
  // Quol is installed. That is why the sentences speak of a DLL override.
  const DropinSentence sentence = dropin_sentence(kind, profile);
  if (sentence.on) {
    entry.explanation =
        loader ? fmt::format("{} {}'s own loader ({}) loads it instead when the game starts with a "
                             "DLL override for that file.",
                             sentence.text, loader_name(*loader), loader->file)
               : sentence.text;
    set_status(entry, EntryLoad::Quol, EntryRemedy::None, EntryAttention::None);
    return;
  }
  entry.explanation =
      loader ? fmt::format("{} {}'s own loader ({}) is in the game folder, but on Linux it runs "
                           "only when the game starts with a DLL override for that file.",
                           sentence.text, loader_name(*loader), loader->file)
             : sentence.text;
  // The remedy is tested, not assumed: the question is asked again for a copy of the profile with
  // this kind's drop-ins on. Only when that would load the mod is the switch offered.
  const bool would_load = dropin_sentence(kind, profile_with_dropins_on(profile, kind)).on;
  set_status(entry, EntryLoad::None, would_load ? EntryRemedy::Dropins : EntryRemedy::Elsewhere,
             EntryAttention::Unlisted);
}

void explain_recognised(InventoryEntry& entry, const InventoryItem& item,
                        const InventoryFolder& folder, ExplainContext& context) {
  // Without a kind nothing can load the item. A refused folder with mods inside gets the advice to
  // move them; everything else is described and marked unsupported.
  if (!item.kind) {
    if (item.category == DetectedClass::Refused && item.mods_inside > 0) {
      entry.explanation = fmt::format("A folder holding {} mod{}. No loader looks inside it.",
                                      item.mods_inside, item.mods_inside == 1 ? "" : "s");
      set_status(entry, EntryLoad::None, EntryRemedy::Elsewhere, EntryAttention::Unlisted);
    } else {
      entry.explanation =
          is_blank(item.description) ? "Not a mod Quol knows." : as_sentence(item.description);
      set_status(entry, EntryLoad::None, EntryRemedy::None, EntryAttention::Unsupported);
    }
    return;
  }
  const ModKind kind = *item.kind;
  entry.kind = kind;
  // Ember comes before the folder check, so an Ember mod gets this answer wherever it lies.
  if (kind == ModKind::Ember) {
    entry.explanation =
        "Quol finds Ember mods but cannot run them yet: Ember has not published its mod ABI.";
    set_status(entry, EntryLoad::None, EntryRemedy::None, EntryAttention::Unsupported);
    return;
  }
  // The place is judged before the profile and the loaders. An EMF mod in `mods` is pointed to
  // `emf/mods`, even when EMF's loader is present.
  if (!holds_kind(folder.kinds, kind)) {
    entry.explanation = fmt::format("Nothing loads {} mods from {}: Quol looks for them in {}.",
                                    engine_mods::mod_kind_label(kind), folder.label,
                                    expected_folder(kind));
    set_status(entry, EntryLoad::None, EntryRemedy::Elsewhere, EntryAttention::Unlisted);
    return;
  }
  if (kind == ModKind::Xhl) {
    // The host note is looked up for the first companion and kept in the context, so further ones
    // do not search the game folder again.
    if (!context.xhl_note_seen)
      context.xhl_note_seen = engine_mods::xhl_core_host_note(context.game);
    entry.explanation = fmt::format(
        "{} This is a manually installed companion: XHL-Core may run it independently of profile "
        "and drop-in switches; Quol does not execute it.",
        context.xhl_note_seen->text);
    // The verdict depends only on the host: profile copies, Quol's installation and drop-in
    // switches are not consulted for this kind.
    if (context.xhl_note_seen->host_found)
      set_status(entry, EntryLoad::Other, EntryRemedy::None, EntryAttention::None);
    else
      set_status(entry, EntryLoad::None, EntryRemedy::None, EntryAttention::Unlisted);
    return;
  }
  // The profile's copy takes precedence even when it is switched off; only the sentence differs,
  // and the item is a duplicate in both cases.
  if (const ProfileMod* copy = profile_copy_of(item, context)) {
    entry.explanation = copy->enabled
                            ? "This profile has this mod too. The profile's copy loads."
                            : "This profile has this mod too, switched off. The profile's copy wins.";
    entry.profile_copy = copy->id;
    set_status(entry, EntryLoad::None, EntryRemedy::None, EntryAttention::Duplicate);
    return;
  }
  // The first loader that runs the kind is the one named, so the order in which the loaders were
  // gathered matters.
  const auto loader = std::ranges::find_if(
      context.loaders, [&](const EngineLoader& l) { return holds_kind(l.kinds, kind); });
  if (loader != context.loaders.end()) {
    // A file with a "/" comes from Quol's chain, as in "quol/x/a.dll", and needs no override. A
    // bare name such as "a.dll" is taken to load by itself only on Windows.
    if (context.platform == Platform::Windows ||
        loader->file.find('/') != std::string::npos) {
      entry.explanation = fmt::format("{}'s own loader ({}) is in the game folder and loads it itself.",
                                      loader_name(*loader), loader->file);
      set_status(entry, EntryLoad::Other, EntryRemedy::None, EntryAttention::None);
      return;
    }
    // Here the loader lies beside the executable on another platform. Without Quol the drop-in
    // switches mean nothing, so only the DLL override is mentioned.
    if (!context.installed) {
      entry.explanation = fmt::format(
          "Quol is not installed in this game. {}'s own loader ({}) loads it only when the game "
          "starts with a DLL override for that file.",
          loader_name(*loader), loader->file);
      set_status(entry, EntryLoad::None, EntryRemedy::None, EntryAttention::Unlisted);
      return;
    }
    explain_dropins(entry, kind, &*loader, *context.profile);
    return;
  }
  // With neither a loader nor Quol in the game, nothing is left that would read the folder.
  if (!context.installed) {
    entry.explanation = "Quol is not installed in this game.";
    set_status(entry, EntryLoad::None, EntryRemedy::None, EntryAttention::Unlisted);
    return;
  }
  explain_dropins(entry, kind, nullptr, *context.profile);
}

}  // namespace

ModInventory list_game_folder_mods(const GameInstall& install, const stdfs::path& library_root,
                                   const Profile& profile) {
  const stdfs::path& game = install.path;
  ModInventory inventory;
  inventory.install = install.id;
  inventory.profile = profile.id;
  // DLLs beside the executable go in before chained ones, so they are named first when both run a
  // kind.
  add_game_folder_loaders(game, inventory.loaders);
  add_chain_loaders(game, inventory.loaders);
  const std::optional<std::set<std::string>> own_files = receipt_files(game);
  // "Installed" means that a receipt could be read, not that Quol's files were checked.
  inventory.installed = own_files.has_value();

  // The context is built once the loaders are complete. Its last member starts empty and is filled
  // by the first XHL companion.
  ExplainContext context{game,     inventory.loaders, inventory.installed,
                         install.platform, library_root, &profile, std::nullopt};
  std::set<stdfs::path> taken;
  for (const InventoryFolder& folder : scanned_folders(game)) {
    for (FolderItem& found : list_folder_items(folder, inventory)) {
      // A path is marked as taken only after it was chosen and could be read, so an item one
      // folder's rules reject can still count under another folder.
      if (taken.contains(found.path) || !is_chosen(found, folder, game, own_files))
        continue;
      if (!found.link && !found.folder) {
        // The size is read only for chosen files, as `inspect_item` needs it for its limit. A file
        // that fails here is reported as unreadable and gets no entry.
        auto metadata = host::fs::lstat(found.path);
        if (!metadata) {
          inventory.unreadable.push_back({folder.label, host::describe(metadata.error())});
          continue;
        }
        found.size = metadata->size;
      }
      taken.insert(found.path);
      inventory.entries.push_back(explain_item(inspect_item(found, game), folder, context));
    }
  }
  return inventory;
}

void add_engine_loader(std::vector<EngineLoader>& loaders, Engine engine, std::string_view file) {
  std::vector<ModKind> kinds = kinds_run_by(engine);
  // An engine that runs no mods would not match a kind later, so it is left out.
  if (kinds.empty())
    return;
  for (const EngineLoader& loader : loaders) {
    // Engine and file together identify a loader: the same engine under two file names gives two
    // rows, and the first decides.
    if (loader.engine == engine && util::eq_ignore_ascii_case(loader.file, file))
      return;
  }
  loaders.push_back({std::string(engines::engine_display_name(engine)), std::move(kinds),
                     std::string(file), engine});
}

std::string display_relative_path(const stdfs::path& game, const stdfs::path& path) {
  auto game_it = game.begin();
  auto path_it = path.begin();
  // Both paths are walked component by component, so a folder whose name merely begins like the
  // game folder's is not taken to be inside it.
  for (; game_it != game.end(); ++game_it, ++path_it) {
    // A trailing separator of the game folder shows as an empty last component.
    if (game_it->empty() && std::next(game_it) == game.end())
      break;
    // A path outside the game folder is shown in full.
    if (path_it == path.end() || *path_it != *game_it)
      return util::path_display(path);
  }
  // What remains lies below the game folder: "/g/mods/a" in "/g" gives "mods/a", and the game
  // folder itself gives an empty text.
  stdfs::path below;
  for (; path_it != path.end(); ++path_it)
    below /= *path_it;
  return util::replace_byte_char(host::unicode::lossy_utf8(below.string()), '\\', '/');
}

std::optional<bool> is_large_dll_entry(const stdfs::path& entry) {
  // This follows links, so a linked DLL is measured by its target. None tells an unreadable entry
  // apart from a small one, which the scan in `folder_holds_large_dll` counts differently.
  auto metadata = host::fs::stat(entry);
  if (!metadata)
    return std::nullopt;
  // A DLL of exactly the limit is still inspected.
  return util::eq_ignore_ascii_case(entry.extension().string(), ".dll") &&
         metadata->size > kMaxInspectedDllBytes;
}

InventoryEntry explain_item(const InventoryItem& item, const InventoryFolder& folder,
                            ExplainContext& context) {
  InventoryEntry entry;
  entry.name = item.file_name;
  entry.path = item.path;
  // This is the verdict for links, oversized DLLs and failures, which return from the switch.
  // `explain_recognised` replaces it on each of its paths.
  set_status(entry, EntryLoad::None, EntryRemedy::None, EntryAttention::Unsupported);
  switch (item.seen) {
    case ItemSeen::Link:
      entry.explanation = "A link. The loaders do not follow links in the game folder.";
      return entry;
    case ItemSeen::LargeDll:
      entry.explanation =
          fmt::format("A DLL here is larger than {} MiB, too large to inspect.",
                      kMaxInspectedDllBytes / (1024 * 1024));
      return entry;
    case ItemSeen::Failed:
      entry.explanation = item.failure;
      return entry;
    case ItemSeen::Recognised:
      break;
  }
  // The mod's own name wins, then its id; with neither the file name set above stays.
  if (item.name && !is_blank(*item.name))
    entry.name = *item.name;
  else if (item.id)
    entry.name = *item.id;
  entry.id = item.id;
  // An empty version and "0.0.0" are treated as not given, so the entry shows none.
  if (item.version && !item.version->empty() && *item.version != "0.0.0")
    entry.version = item.version;
  explain_recognised(entry, item, folder, context);
  return entry;
}

DropinSentence dropin_sentence(ModKind kind, const Profile& profile) {
  // The profile's switches have no effect on this kind, so it is answered before they are read.
  if (kind == ModKind::Set)
    return {true, "quol-set always reads shrouded_engine_tweaks/mods."};
  const Dropins value = engines::dropins_value(profile);
  bool on = false;
  // The setting is either one switch for all kinds or a list of the kinds that are on.
  if (const bool* all = std::get_if<bool>(&value))
    on = *all;
  else
    on = holds_kind(std::get<std::vector<ModKind>>(value), kind);
  const auto any_enabled = [&](ModKind of) {
    return std::ranges::any_of(profile.mods.of(of), &ProfileMod::enabled);
  };
  // With the switch off, one enabled mod of this kind in the profile still makes the whole folder
  // run, including what was placed there by hand. A disabled one does not.
  if (!on && kind == ModKind::ShroudForge && any_enabled(ModKind::ShroudForge))
    return {true, "This profile has a ShroudForge mod, so ShroudForge runs its whole mods folder."};
  if (!on && kind == ModKind::Enshwick && any_enabled(ModKind::Enshwick))
    return {true, "This profile has an Enshwick mod, so Enshwick's loader runs every folder in mods."};
  return {on, fmt::format("{} drop-ins are {} in this profile.", engine_mods::mod_kind_label(kind),
                          on ? "on" : "off")};
}

Profile profile_with_dropins_on(const Profile& profile, ModKind kind) {
  Profile copy = profile;
  // The kinds in effect are taken from the untouched profile, before the copy's list is cleared.
  const std::vector<ModKind> effective = engines::dropin_kinds(profile);
  copy.dropins.clear();
  // Writes the result as an explicit list in enumeration order without repeats: with EMF on and
  // EML asked for, it holds those two. `Ember` has to stay the last enumerator for the loop to
  // reach every kind.
  for (std::uint8_t n = 0; n <= static_cast<std::uint8_t>(ModKind::Ember); ++n) {
    const auto each = static_cast<ModKind>(n);
    if (each == kind || holds_kind(effective, each))
      copy.dropins.push_back(each);
  }
  copy.dropins_engines = true;
  return copy;
}

}  // namespace quol::inventory
