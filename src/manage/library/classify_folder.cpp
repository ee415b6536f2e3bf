/*
 * Works out what a folder offered for import holds by testing its marker files in a fixed order,
 * where the first test that decides gives the answer. When no marker decides, its entries are
 * scanned, and each subfolder goes back through the same tests one level deeper, so
 * classify_folder and scan_folder_children call each other until the depth limit. Answers travel
 * up as FoundMod values: a refused folder can still carry finds in `inner`, which the scan above
 * lifts into its own list in place of the folder. The name handed in by the caller counts at depth
 * 0; deeper folders go by their own names.
 */
#include "manage/library/classify_folder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/engines/mod_dll.hpp"
#include "manage/engines/mod_folder.hpp"
#include "manage/engines/non_mod.hpp"
#include "manage/engines/shroudforge_explain.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/formats/jsonc.hpp"
#include "manage/foundation/error.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/util.hpp"
#include "manage/foundation/shown_text.hpp"
#include "manage/library/dll_class.hpp"
#include "manage/library/companions.hpp"
#include "manage/library/dll_package.hpp"
#include "manage/library/names.hpp"
#include "manage/mods/native_manifest.hpp"
#include "manage/mods/quol_manifest.hpp"
#include "manage/mods/text_file.hpp"
#include "manage/records/mod_names.hpp"

namespace quol::library {

namespace fs = host::fs;
namespace stdfs = std::filesystem;

namespace {

// Given to DLL mods and XHL-Core plugins, for which no version is read from their folders.
constexpr std::string_view kVersionZero = "0.0.0";
constexpr std::string_view kLinksRefused = "links are not mod imports";

// A failed stat counts as "not a regular file", so a missing marker makes the caller go on to its
// next test instead of failing.
bool is_regular(const stdfs::path& path) {
  const auto meta = fs::stat(path);
  return meta && meta->type == fs::FileType::Regular;
}

// Asks lstat, so that a link is seen as itself and not as what it points to. A path that cannot be
// read is not a link.
bool is_link(const stdfs::path& path) {
  const auto meta = fs::lstat(path);
  return meta && meta->type == fs::FileType::Symlink;
}

// The path without trailing separators and "." components: "game/mods/" is the folder mods,
// whose parent is game, and "link/" is the link itself, not the folder it points to.
stdfs::path without_trailing_separators(const stdfs::path& path) {
  stdfs::path out = path;
  // "mods/./" loses its empty last name, then the ".", and stops at "mods". The has_relative_path
  // test ends the loop at a root such as "/", whose parent is itself and would otherwise keep it
  // running for good.
  while (out.has_relative_path() && (out.filename().empty() || out.filename() == "."))
    out = out.parent_path();
  return out;
}

stdfs::path parent_folder(const stdfs::path& path) {
  // A bare parent_path of "game/mods/" would give "game/mods"; stripping first gives "game".
  return without_trailing_separators(path).parent_path();
}

bool named_mods(std::string_view name) {
  return util::eq_ignore_ascii_case(name, "mods");
}

// The text after the last "." of a name that does not start with it; empty when there is none.
std::string_view extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // "mod.dll" gives "dll", while ".dll" gives nothing, as its only dot is the first character. A
  // name ending in a dot gives empty text through the substr below.
  if (dot == std::string_view::npos || dot == 0)
    return {};
  return name.substr(dot + 1);
}

// The folder's entries in path order; none when it cannot be read.
std::vector<stdfs::path> sorted_entries(const stdfs::path& folder) {
  std::vector<stdfs::path> out;
  auto entries = fs::list_dir(folder);
  if (!entries)
    return out;
  out.reserve(entries->size());
  for (const fs::DirEntry& entry : *entries)
    out.push_back(folder / entry.name);
  // The listing order of a directory is not fixed, so sorting keeps the results, and which find
  // comes first, the same from run to run.
  std::ranges::sort(out);
  return out;
}

// The note is all a refusal says beyond the path. Some callers build on the result: scanned fills
// `inner`, and classify_folder turns it into a Loader.
FoundMod refused(const stdfs::path& folder, std::string note) {
  return new_found_mod(util::path_display(folder), FoundKind::Refused, std::nullopt, std::nullopt,
                       std::nullopt, std::move(note));
}

// The name a folder goes by: the caller's name at depth 0, else its own.
std::string source_name(const stdfs::path& folder, std::uint32_t depth,
                        const std::optional<std::string>& name) {
  if (depth == 0 && name)
    return *name;
  return file_name_text(folder);
}

// Whether a relative name from a manifest stays inside the folder it is joined onto: an absolute
// name would replace the folder, and ".." would climb out of it.
bool stays_inside(const stdfs::path& name) {
  if (!name.is_relative())
    return false;
  // Whole components are compared, without touching the disk: "bin/mod.dll" passes, and so does
  // "..mod.dll", but "a/../mod.dll" is refused although it would end up inside.
  for (const stdfs::path& component : name) {
    if (component == "..")
      return false;
  }
  return true;
}

// An EMF mod folder: a mod.json with a whole-number "emf", a string "id" and the DLL it names
// (or "<id>.dll") inside it. Anything unreadable or missing means no EMF mod.
std::optional<FoundMod> emf_folder(const stdfs::path& folder) {
  auto text = manifest::read_text_file(folder / "mod.json");
  if (!text)
    return std::nullopt;
  auto document = jsonc::parse_to_value(*text);
  if (!document)
    return std::nullopt;
  const json::Value* emf = document->find("emf");
  // An integer may be held in either form, so both are asked. Without one, the mod.json is left to
  // the later tests of classify_folder.
  if (emf == nullptr || (emf->as_i64() == nullptr && emf->as_u64() == nullptr))
    return std::nullopt;
  const auto id = json_string_member(*document, "id");
  if (!id)
    return std::nullopt;
  // With the id "foo" and no "dll" member this is "foo.dll". The fallback is built from text in
  // the manifest too, so the check below must cover it as well: an id "../foo" is turned down
  // there.
  const stdfs::path dll = json_string_member(*document, "dll").value_or(*id + ".dll");
  if (!stays_inside(dll) || !is_regular(folder / dll))
    return std::nullopt;
  return new_found_mod(util::path_display(folder), FoundKind::Emf, id,
                       json_string_member(*document, "version"),
                       json_string_member(*document, "name"),
                       fmt::format("an EMF mod (mod.json, EMF API {})", json::to_compact_text(*emf)));
}

// An XHL-Core plugin folder, named for the download it came in.
FoundMod xhl_plugin_folder(const stdfs::path& folder, std::uint32_t depth,
                           const std::optional<std::string>& name) {
  const std::string own = file_name_text(folder);
  std::string plugin;
  // A name that differs from the folder's own is taken for a download's name and cleaned as such;
  // one equal to it loses just its copy counter.
  if (depth == 0 && name)
    plugin = *name == own ? strip_copy_counter(*name) : name_from_download(*name);
  else
    plugin = strip_copy_counter(own);
  // Checked after the cleaning, because the cleaned name is what becomes the plugin's id and name.
  if (!engine_mods::is_windows_folder_name(plugin))
    return refused(folder, "XHL-Core's plugin folder is not a safe Windows folder name");
  return new_found_mod(util::path_display(folder), FoundKind::Xhl, plugin, std::string(kVersionZero),
                       plugin,
                       "requires XHL-Core: Quol preserves and places this native-plugin.ini "
                       "companion in the game's mods folder; Quol never loads this plugin DLL "
                       "itself");
}

// scanned finds this note among refused children by the words "holds only settings", so the phrase
// must stay the same in both places.
std::string settings_only_note(std::string_view name) {
  return fmt::format(
      "mods/{0} {1}: a DLL of this package reads them in the game's mods folder, and Quol does not "
      "copy them there. To use them, copy the folder {0} into the mods folder of the Enshrouded "
      "folder yourself; without them the mod starts with its own defaults or makes the file "
      "itself",
      name, "holds only settings");
}

// A folder whose one DLL is the mod, with the files it needs.
FoundMod dll_package(const stdfs::path& folder, const stdfs::path& dll, std::uint32_t depth,
                     const std::optional<std::string>& name) {
  const std::string source = source_name(folder, depth, name);
  const std::string dll_name = file_name_text(dll);
  std::string id;
  std::string file;
  // A loader-slot name says which slot the DLL fills, not which mod it is, so the identity is
  // worked out from the DLL, its folder and the source name together. With another DLL name the
  // source name alone gives both id and name.
  if (engines::is_loader_slot_dll_name(dll_name)) {
    std::tie(id, file) = dll_mod_identity(dll, folder, source);
  } else {
    id = name_mod_id(source);
    file = source;
  }
  return new_found_mod(util::path_display(folder), FoundKind::NativeDllMod, std::move(id),
                       std::string(kVersionZero), std::move(file),
                       fmt::format("{}: a DLL mod with its files, added as one native mod", dll_name));
}

// The answer for a folder whose own markers decided nothing: what its entries hold.
FoundMod scanned(const stdfs::path& folder, std::uint32_t depth,
                 const std::optional<std::string>& name) {
  std::vector<FoundMod> children = scan_folder_children(folder, depth, name);

  // An offered folder with exactly one loader-slot DLL mod directly inside is named for the
  // download, not for the DLL's slot name.
  if (depth == 0 && name) {
    std::span<FoundMod> rest(children);
    FoundMod* first = find_slot_dll_mod(rest, folder);
    // The second call, on the same span, asks for another match, which relies on the first call
    // having moved `rest` past its own. With two slot DLLs neither is renamed, since both would
    // get the download's name. `first` points into `children`, which must not grow or shrink
    // before the renaming below.
    if (first != nullptr && find_slot_dll_mod(rest, folder) == nullptr) {
      auto [id, file] = dll_mod_identity(stdfs::path(first->path), folder, *name);
      first->id = std::move(id);
      first->name = std::move(file);
    }
  }

  const auto not_refused = [](const FoundMod& found) {
    return found.detected_class != FoundKind::Refused;
  };
  if (std::ranges::any_of(children, not_refused)) {
    const std::uint64_t importable = count_importable_found(children);
    const std::uint64_t unimportable = count_unimportable_found(children);
    std::string note;
    if (unimportable == 0)
      note = fmt::format("a folder with {} importable item(s)", importable);
    else if (importable == 0)
      note = std::ranges::find_if(children, not_refused)->description;
    else
      note = fmt::format("a folder with {} importable item(s) and {} Quol can't load yet",
                         importable, unimportable);
    // The class stays Refused although there are finds; a filled `inner` is what tells
    // scan_folder_children to lift them out.
    FoundMod out = refused(folder, std::move(note));
    out.inner = std::move(children);
    return out;
  }

  // Here the children, if there are any, were all refused. Their notes are dropped in favour of
  // one for the folder, with the settings advice preferred because it tells the player what to do.
  const auto settings = std::ranges::find_if(children, [](const FoundMod& found) {
    return found.description.find("holds only settings") != std::string::npos;
  });
  return refused(folder, settings != children.end()
                             ? settings->description
                             : shroudforge::explain_not_importable(folder));
}

}  // namespace

std::string file_name_text(const stdfs::path& path) {
  return util::file_name_text(path).value_or("");
}

// Rewrites an error of the form "id 'My Mod' must match ..." into advice naming My Mod. It depends
// on that wording from the manifest readers: if it changes, the full message is shown instead.
// Control characters are taken out of the id, which comes from the mod's own file.
std::string manifest_refusal_note(std::string_view file_name, std::string_view message) {
  static constexpr std::string_view kOpen = "id '";
  static constexpr std::string_view kClose = "' must match";
  if (const std::size_t open = message.find(kOpen); open != std::string_view::npos) {
    const std::size_t start = open + kOpen.size();
    if (const std::size_t close = message.find(kClose, start); close != std::string_view::npos) {
      return fmt::format(
          "{} gives the id {}, which is not a Quol mod id (lower case letters, digits, . _ -, at "
          "most 64): the author has to change it",
          file_name, util::without_control_characters(message.substr(start, close - start)));
    }
  }
  return fmt::format("{} can't be used: {}", file_name, message);
}

// The order of the tests is part of the result, since a folder can carry several markers. A
// quol.mod.json or native.json that cannot be read ends in a refusal naming that file, whereas an
// unfit EMF mod.json lets the later tests have their turn.
FoundMod classify_folder(const stdfs::path& folder, std::uint32_t depth,
                         const std::optional<std::string>& name) {
  const std::string source = util::path_display(folder);
  // The depth test bounds the recursion. Trailing separators go first, because "link/" would be
  // looked up as the folder behind the link.
  if (depth >= kMaxFolderDepth || is_link(without_trailing_separators(folder)))
    return refused(folder, "links or folders deeper than 32 levels are not mod imports");

  if (is_regular(folder / "quol-runtime.json")) {
    return new_found_mod(source, FoundKind::StagedRuntime, std::nullopt, std::nullopt,
                         std::nullopt, "a staged Quol runtime (quol-runtime.json)");
  }
  if (is_regular(folder / "quol-modpack.json")) {
    FoundMod out = new_found_mod(source, FoundKind::ServerModpack, std::nullopt, std::nullopt,
                                 std::nullopt, "a server modpack (quol-modpack.json)");
    // Scanned at the modpack's own depth, so its subfolders are classified one level down. As the
    // class is not Refused, a scan above keeps the modpack as one item and does not lift these
    // out.
    out.inner = scan_folder_children(folder, depth, name);
    return out;
  }
  if (is_regular(folder / "quol.mod.json")) {
    auto mod = manifest::read_mod_manifest(folder);
    if (!mod)
      return refused(folder, manifest_refusal_note("quol.mod.json", mod.error().message));
    return new_found_mod(source, FoundKind::Quol, mod->id, mod->version, mod->name,
                         "a Quol mod (quol.mod.json)");
  }
  if (is_regular(folder / "native.json")) {
    auto native = manifest::read_native_manifest(folder);
    if (!native)
      return refused(folder, manifest_refusal_note("native.json", native.error().message));
    return new_found_mod(source, FoundKind::NativeMod, native->id, native->version,
                         native->name.value_or(native->id), "a native mod (native.json)");
  }
  if (auto emf = emf_folder(folder))
    return std::move(*emf);
  if (auto other = engines::classify_mod_folder(folder))
    return std::move(*other);

  const bool lua = is_regular(folder / "src" / "mod.lua") || any_lua_entry(folder);
  const bool plugin_settings = engine_mods::folder_has_native_plugin_ini(folder);
  // With Lua present the ini does not make the folder an XHL-Core plugin; it goes to the
  // explanation below.
  if (plugin_settings && !lua)
    return xhl_plugin_folder(folder, depth, name);

  if (lua || is_regular(folder / "mod.json"))
    return refused(folder, shroudforge::explain_not_importable(folder));
  // An offered folder, at depth 0, is not judged by the name of the folder it lies in.
  if (depth > 0 && named_mods(file_name_text(parent_folder(folder))) && is_settings_folder(folder))
    return refused(folder, settings_only_note(file_name_text(folder)));
  // Must come before the DLL survey, or a package with a mods folder could be taken for a single
  // DLL mod and its contents never listed.
  if (engines::is_or_has_mods_folder(folder))
    return scanned(folder, depth, name);

  const FolderDllSurvey survey = survey_folder_dlls(folder);
  if (survey.first_tool) {
    const auto& [engine, tool] = *survey.first_tool;
    FoundMod out = refused(folder, engines::loader_not_a_mod_message(engine, tool));
    // Changed from Refused so that a scan above lists the loader even in a folder whose refusal it
    // would drop.
    out.detected_class = FoundKind::Loader;
    out.engine = engine;
    return out;
  }
  if (const auto dll = single_dll_mod(folder, survey))
    return dll_package(folder, *dll, depth, name);
  return scanned(folder, depth, name);
}

// Lists what the folder's entries hold, leaving out those that belong to a proxy DLL's package, so
// that one mod with its files shows up once. An unreadable folder gives an empty list.
std::vector<FoundMod> scan_folder_children(const stdfs::path& folder, std::uint32_t depth,
                                           const std::optional<std::string>& name) {
  const std::optional<stdfs::path> proxy = scan_folder_dlls(folder);
  const std::vector<stdfs::path> own_settings =
      proxy ? settings_folders(folder) : std::vector<stdfs::path>{};
  std::vector<stdfs::path> parent_settings;
  // When this is the mods folder beside a proxy DLL, that package's settings folders are skipped
  // below instead of being reported as refused.
  if (named_mods(file_name_text(folder)) && scan_folder_dlls(parent_folder(folder)))
    parent_settings = settings_folders(parent_folder(folder));
  const std::string package_name = source_name(folder, depth, name);

  const auto listed = [](const std::vector<stdfs::path>& list, const stdfs::path& path) {
    return std::ranges::any_of(
        list, [&](const stdfs::path& item) { return util::same_components(item, path); });
  };
  // A "mods" folder all of whose entries are settings folders of the proxy's package.
  const auto only_own_settings = [&](const stdfs::path& entry) {
    auto entries = fs::list_dir(entry);
    if (!entries)
      return false;
    // An empty mods folder passes this test and is skipped; one that cannot be read does not, and
    // gets classified.
    return std::ranges::all_of(*entries, [&](const fs::DirEntry& inner) {
      return listed(own_settings, entry / inner.name);
    });
  };

  std::vector<FoundMod> found;
  for (const stdfs::path& entry : sorted_entries(folder)) {
    const std::string entry_name = file_name_text(entry);
    if (entry_name.starts_with('.'))
      continue;
    const auto own = fs::lstat(entry);
    if (!own)
      continue;
    // Tested before is_folder, so that a link to a folder is reported and never entered.
    if (own->type == fs::FileType::Symlink) {
      found.push_back(refused(entry, std::string(kLinksRefused)));
      continue;
    }
    // is_proxy_package_member also says yes to the proxy itself, so it is left out here; it has to
    // reach the DLL branch to be listed.
    if (proxy && !util::same_components(entry, *proxy)) {
      if (is_proxy_package_member(entry, *proxy))
        continue;
      if (named_mods(entry_name) && only_own_settings(entry))
        continue;
    }
    if (listed(parent_settings, entry))
      continue;

    if (util::is_folder(entry)) {
      FoundMod inner = classify_folder(entry, depth + 1, std::nullopt);
      if (inner.detected_class != FoundKind::Refused) {
        found.push_back(std::move(inner));
      } else if (!inner.inner.empty()) {
        // A folder "pack" holding two mods adds those two and not "pack" itself. A refusal with
        // nothing inside is reported, unless the name marks an extra folder.
        std::ranges::move(inner.inner, std::back_inserter(found));
      } else if (!is_extra_folder_name(entry_name)) {
        found.push_back(std::move(inner));
      }
    } else if (host::unicode::to_lower(entry_name).ends_with(".dll")) {
      FoundMod dll = classify_dll(entry);
      // The proxy is named for its package, as its file name is just that of a slot.
      if (proxy && util::same_components(entry, *proxy)) {
        auto [id, file] = dll_mod_identity(entry, folder, package_name);
        dll.id = std::move(id);
        dll.name = std::move(file);
      }
      found.push_back(std::move(dll));
    } else if (auto other = engines::recognise_non_mod_file(entry)) {
      found.push_back(std::move(*other));
    }
  }
  return found;
}

// Tells whether an entry goes with the proxy's mod and so needs no listing of its own. In doubt it
// says no, and the entry is then classified by itself.
bool is_proxy_package_member(const stdfs::path& entry, const stdfs::path& proxy) {
  static constexpr std::array<std::string_view, 8> kManifests = {
      "mod.json",    "init.lua",      "pack.toml",         "flame.json",
      "native.json", "quol.mod.json", "extended.mod.json", "native-plugin.ini"};
  if (util::same_components(entry, proxy))
    return true;
  const std::string name = file_name_text(entry);
  if (name.starts_with('.'))
    return false;
  if (!util::is_folder(entry)) {
    if (util::eq_ignore_ascii_case(extension_of(name), "dll")) {
      // A second DLL in a loader slot name is no companion: it gets its own entry in the list.
      return classify_dll(entry).detected_class == FoundKind::NativeDllMod &&
             !engines::is_loader_slot_dll_name(name);
    }
    // Other files, such as a readme.txt, count as part of the package; a manifest, in whatever
    // letter case, points to a mod of its own.
    return std::ranges::none_of(kManifests, [&](std::string_view manifest) {
      return util::eq_ignore_ascii_case(name, manifest);
    });
  }
  // A folder that may hold mods must not vanish into the package, or those mods would never be
  // offered.
  if (named_mods(name) || util::eq_ignore_ascii_case(name, "shroudlink_mods") ||
      engines::is_or_has_mods_folder(entry) || holds_manifest_folder(entry) ||
      holds_manifest_file(entry)) {
    return false;
  }
  return !any_dll_not_plain(engines::sorted_dll_files(entry));
}

}  // namespace quol::library
