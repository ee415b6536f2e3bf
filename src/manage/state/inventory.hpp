// The mod inventory of a game folder: what lies in the folders from which the game's mod loaders
// take their mods (Quol's own and the other loaders'), with a sentence for every item saying
// whether anything loads it and why or why not, and the other mod loaders found next to the
// game's executable and in Quol's chain-load list.
//
// The inventory only reads: folder listings, the cached DLL identification, the install receipt,
// the chain-load list, ShroudForge's loader configuration, the library's import classification and
// import records. It never fails: an unreadable folder is a line of the result, an item that
// cannot be inspected gets the reason as its explanation, every other failed read counts as
// absent. At most 512 items of a folder are listed and a DLL above 64 MiB is never opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/engines/detected.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/install_records.hpp"
#include "manage/records/profile_records.hpp"
#include "manage/placement/xhl_core.hpp"

namespace quol::inventory {

// The most items listed from one folder, and looked at inside one folder item.
inline constexpr std::size_t kMaxFolderItems = 512;
// A DLL larger than this is never opened.
inline constexpr std::uint64_t kMaxInspectedDllBytes = 64u * 1024 * 1024;
// The most chain-list entries identified.
inline constexpr std::size_t kMaxChainEntries = 16;

// What loads an item's copy: Quol as a drop-in, another loader (its own proxy, or XHL-Core), or
// nothing.
enum class EntryLoad : std::uint8_t { Quol, Other, None };
// What change would let it load: the kind's drop-ins switched on, nothing from where it lies, or
// no change to suggest.
enum class EntryRemedy : std::uint8_t { Dropins, Elsewhere, None };
// How the report treats it: it loads, a mod that does not load, the profile carries the same mod,
// not a mod (or not inspectable, or a mod Quol cannot run).
enum class EntryAttention : std::uint8_t { None, Unlisted, Duplicate, Unsupported };

// One item of the inventory.
struct InventoryEntry {
  std::string name;         // the mod's name, else its id, else the item's file name
  std::string path;         // relative to the game folder, "/"-separated
  std::string explanation;  // why it loads or does not
  std::optional<std::string> id;
  std::optional<std::string> version;       // never empty or "0.0.0"
  std::optional<std::string> profile_copy;  // the id of the profile's mod that is this mod
  EntryLoad loads = EntryLoad::None;
  EntryRemedy remedy = EntryRemedy::None;
  EntryAttention attention = EntryAttention::Unsupported;
  std::optional<ModKind> kind;
  bool operator==(const InventoryEntry&) const = default;
};

// Another mod loader found in the game folder.
struct EngineLoader {
  std::string name;  // the engine's display name
  std::vector<ModKind> kinds;  // the kinds of mods it runs
  std::string file;  // the DLL's file name in the game folder, or "quol/" and a chain-list path
  Engine engine = Engine::Quol;
  bool operator==(const EngineLoader&) const = default;
};

// A folder, or an item of a folder, that could not be read.
struct UnreadableFolder {
  std::string folder;   // the folder's label
  std::string message;  // the system's text
  bool operator==(const UnreadableFolder&) const = default;
};

// The inventory of one game folder.
struct ModInventory {
  std::string install;  // the install's id
  std::string profile;  // the profile's id
  std::vector<InventoryEntry> entries;
  std::vector<EngineLoader> loaders;
  std::vector<UnreadableFolder> unreadable;
  bool installed = false;  // an install receipt was read
  bool truncated = false;  // a folder had more than 512 items
};

// One folder scanned, with the kinds whose mods belong there and which items count: DLL files,
// ZIP files, folders.
struct InventoryFolder {
  std::string label;  // the path as `display_relative_path` shows it
  std::filesystem::path path;
  std::vector<ModKind> kinds;
  bool dll_files = false;
  bool zip_files = false;
  bool subfolders = false;
};

// How an item was seen before it is explained.
enum class ItemSeen : std::uint8_t { Recognised, Link, LargeDll, Failed };

// One item handed to `explain_item`.
struct InventoryItem {
  std::string file_name;            // the item's name, as UTF-8 text
  std::filesystem::path full_path;  // the item's path
  std::string path;                 // relative to the game folder, "/"-separated
  ItemSeen seen = ItemSeen::Recognised;
  std::string failure;  // the classification's message (`Failed`)
  // What it was recognised as (`Recognised`).
  engines::DetectedClass category = engines::DetectedClass::Refused;
  std::optional<ModKind> kind;
  std::string description;
  std::optional<std::string> id;
  std::optional<std::string> version;  // as recognised
  std::optional<std::string> name;     // as recognised
  std::size_t mods_inside = 0;  // nested candidates that are mods or server modpacks
};

// What the explanation of every item of one game folder shares.
struct ExplainContext {
  std::filesystem::path game;
  std::span<const EngineLoader> loaders;
  bool installed = false;
  Platform platform = Platform::Proton;
  std::filesystem::path library_root;
  const Profile* profile = nullptr;
  // The game folder's XHL-Core host note, worked out for the first XHL companion explained.
  std::optional<engine_mods::XhlCoreHostNote> xhl_note_seen;
};

// Whether the profile has drop-ins on for a kind, with the sentence that says so.
struct DropinSentence {
  bool on = false;
  std::string text;
  bool operator==(const DropinSentence&) const = default;
};

// The mods found in `install`'s game folder, each explained against `profile` and the library at
// `library_root` (which need not exist). XHL companions are explained with the game folder's
// XHL-Core host note. Never fails.
ModInventory list_game_folder_mods(const GameInstall& install,
                                   const std::filesystem::path& library_root,
                                   const Profile& profile);

// Appends a loader of `engine` with its display name and the kinds it runs, unless it runs no
// kind or the list has a loader of the same engine whose file equals `file` ignoring ASCII case.
void add_engine_loader(std::vector<EngineLoader>& loaders, Engine engine, std::string_view file);

// The part of `path` below `game` as text (invalid UTF-8 replaced) with every "\" turned into
// "/"; a path not below the game folder as its own display text, unchanged.
std::string display_relative_path(const std::filesystem::path& game,
                                  const std::filesystem::path& path);

// Whether one entry of a folder item is an oversized DLL: its extension is "dll" in any case and
// its size, links followed, exceeds 64 MiB. None when its size cannot be read.
std::optional<bool> is_large_dll_entry(const std::filesystem::path& entry);

// The entry of an item in `folder`: its name, path, id and version, its explanation, the
// profile's copy of it and the three status values.
InventoryEntry explain_item(const InventoryItem& item, const InventoryFolder& folder,
                            ExplainContext& context);

// Whether `profile` has drop-ins on for `kind`, and the sentence saying so.
DropinSentence dropin_sentence(ModKind kind, const Profile& profile);

// A copy of `profile` whose drop-ins list holds its effective drop-in kinds and `kind`, in
// `ModKind` order, with `dropins_engines` set.
Profile profile_with_dropins_on(const Profile& profile, ModKind kind);

}  // namespace quol::inventory
