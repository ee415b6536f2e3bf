/*
 * Decides which engine's mod a folder holds, by a fixed series of tests where the first that
 * applies ends the search. Marker files come first, then a folder that is or has a mods folder is
 * turned away, then come the Shroudtopia file, the DLLs inside and last the folder's place under
 * `ember/mods`. The engine found and the manifest, if there is one, go through
 * `read_mod_identity`, which fills in id, version, name and description.
 */
#include "manage/engines/mod_folder.hpp"

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/mapped_file.hpp"
#include "host/unicode.hpp"
#include "manage/engines/enshwick_pack.hpp"
#include "manage/engines/mod_dll.hpp"
#include "manage/engines/non_mod.hpp"
#include "manage/engines/shroudforge_package.hpp"
#include "manage/engines/table.hpp"
#include "manage/formats/jsonc.hpp"
#include "manage/formats/pe.hpp"
#include "manage/foundation/util.hpp"
#include "manage/records/mod_names.hpp"

namespace quol::engines {

namespace {

using shroudforge::is_package_file;

std::string name_text(const std::filesystem::path& path) {
  return host::unicode::lossy_utf8(path.filename().native());
}

// The folder's path without a trailing separator or ".", so that its parents are its parents.
// A path that is only "." (or "./") stays ".", the working folder, never the empty path, which
// names no file.
std::filesystem::path tidy(const std::filesystem::path& folder) {
  std::filesystem::path p = folder;
  // `mods/foo/.` and `mods/foo/` both become `mods/foo`. A bare root has no relative path, which
  // ends the loop; its parent is itself, so it would never end otherwise.
  while ((p.filename().empty() || p.filename() == ".") && p.has_relative_path())
    p = p.parent_path();
  if (p.empty() && !folder.empty())
    return ".";
  return p;
}

// The answer of the mod-DLL step: `decided` when it applied (with no mod for Shroudlink's own
// mods folder and for a Shroudlink DLL beside an EML mod).
struct DllStep {
  bool decided = false;
  std::optional<DetectedMod> mod;
};

DllStep classify_by_dlls(const std::filesystem::path& folder) {
  const bool named = util::eq_ignore_ascii_case(name_text(folder), "shroudlink_mods");
  const auto dlls = sorted_dll_files(folder);
  if (named && !has_mod_json_file(folder)) {
    const auto shroudlink_mods = std::ranges::count_if(dlls, is_shroudlink_mod_file);
    // One matching DLL isn't enough: it goes on to the loop below, where it can be taken as a
    // single mod.
    if (shroudlink_mods >= 2)
      return {true, std::nullopt};  // Shroudlink's own mods folder
  }
  for (const std::filesystem::path& dll : dlls) {
    const auto read = host::fs::read_mapped(dll, [&](std::span<const std::byte> raw) {
      const pe::Bytes bytes(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
      const auto parsed = pe::parse_pe(bytes);
      return classify_mod_dll(dll, bytes,
                              parsed ? parsed->export_names : std::vector<std::string>{});
    });
    if (!read)
      continue;
    const auto& found = *read;
    // A loader beside a mod doesn't decide the folder; the next DLL is tried.
    if (!found || found->detected_class == DetectedClass::Loader || !found->engine)
      continue;
    const Engine engine = *found->engine;
    if (engine == Engine::ShroudLink && has_eml_mod_subfolder(folder))
      return {true, std::nullopt};
    const auto manifest = read_manifest_value(folder / "mod.json");
    DetectedMod mod = read_mod_identity(found->detected_class, engine, folder, manifest,
                                        fmt::format("this {} mod", engine_display_name(engine)));
    // For `shroudlink_mods/foo.dll` without a readable manifest, `foo` becomes the name and the
    // source of the id. The description was built before this and keeps the general label.
    if (engine == Engine::ShroudLink && !manifest && named) {
      const std::string stem = host::unicode::lossy_utf8(dll.stem().native());
      if (!stem.empty()) {
        mod.id = library::name_mod_id(stem);
        mod.name = stem;
      }
    }
    return {true, std::move(mod)};
  }
  return {};
}

// Only the text of the path counts: `Ember/Mods/foo` matches in any case, while a relative
// `mods/foo` has no grandparent to compare and doesn't.
bool lies_in_ember_mods(const std::filesystem::path& folder) {
  const std::filesystem::path parent = folder.parent_path();
  if (!folder.has_relative_path() || parent == folder || !parent.has_relative_path())
    return false;
  const std::filesystem::path grandparent = parent.parent_path();
  return host::unicode::to_lower(name_text(parent)) == "mods" &&
         host::unicode::to_lower(name_text(grandparent)) == "ember";
}

}  // namespace

// Missing, unreadable and malformed files give the same empty answer, so callers can't tell them
// apart.
std::optional<json::Value> read_manifest_value(const std::filesystem::path& path) {
  const auto bytes = host::fs::read_file(path);
  if (!bytes)
    return std::nullopt;
  const auto document = jsonc::parse_bytes(*bytes);
  if (!document)
    return std::nullopt;
  return jsonc::to_value(document->root);
}

DetectedMod read_mod_identity(DetectedClass detected_class, Engine engine,
                              const std::filesystem::path& folder,
                              const std::optional<json::Value>& manifest, std::string_view label) {
  DetectedMod mod = detected_mod(detected_class, engine, folder, "");
  if (manifest) {
    // Null stands for a missing member or one that isn't text, so a `name` holding a number falls
    // back to `title`.
    const auto text = [&](std::string_view key) -> const std::string* {
      const json::Value* value = manifest->find(key);
      return value ? value->as_string() : nullptr;
    };
    if (const std::string* id = text("id"))
      mod.id = *id;
    if (const std::string* version = text("version"))
      mod.version = *version;
    if (const std::string* name = text("name"))
      mod.name = *name;
    else if (const std::string* title = text("title"))
      mod.name = *title;
  }
  // Comes last because it uses the name settled above, and `label` only when there is none.
  mod.description = describe_engine_mod(engine, mod.name ? std::string_view(*mod.name) : label);
  return mod;
}

std::optional<DetectedMod> classify_mod_folder(const std::filesystem::path& given) {
  const std::filesystem::path folder = tidy(given);
  // Read on demand, so a folder settled by another file doesn't have its `mod.json` parsed here.
  const auto mod_json = [&] { return read_manifest_value(folder / "mod.json"); };

  if (is_package_file(folder / "flame.json"))
    return read_mod_identity(DetectedClass::Flame, Engine::Flame, folder, mod_json(),
                             "this Flame mod");
  if (is_package_file(folder / "mod.json") && shroudforge::is_package(folder)) {
    const auto manifest = mod_json();
    // Both kinds of package have a `mod.json`; EML is chosen only when the package doesn't run on
    // ShroudForge and has the script, and the rest count as ShroudForge.
    if (!shroudforge::package_runs_on_shroudforge(folder) &&
        is_package_file(folder / "src/mod.lua"))
      return read_mod_identity(DetectedClass::Eml, Engine::Eml, folder, manifest, "this EML mod");
    return read_mod_identity(DetectedClass::ShroudForge, Engine::ShroudForge, folder, manifest,
                             "this ShroudForge package");
  }
  // The file's presence decides: a refused `pack.toml` still gives an Enshwick mod, only without
  // id, version and name.
  if (is_package_file(folder / "pack.toml"))
    return read_mod_identity(
        DetectedClass::Enshwick, Engine::Enshwick, folder, read_enshwick_pack(folder),
        is_package_file(folder / "main.luau") ? "this Enshwick Luau mod" : "this Enshwick pack");
  if (is_package_file(folder / "init.lua") && !is_package_file(folder / "native.json"))
    return read_mod_identity(DetectedClass::Set, Engine::Set, folder, mod_json(),
                             "this Shrouded Engine Tweaks mod");
  // Has to precede the DLL and Ember steps, which could otherwise take a folder of several mods
  // for one mod.
  if (is_or_has_mods_folder(folder))
    return std::nullopt;
  if (is_package_file(folder / "shroudtopia.json"))
    return read_mod_identity(DetectedClass::Shroudtopia, Engine::Shroudtopia, folder, std::nullopt,
                             "this Shroudtopia setup");
  // A decided step may hold no mod; that ends the search too, so the Ember test can't claim such a
  // folder.
  if (DllStep by_dll = classify_by_dlls(folder); by_dll.decided)
    return std::move(by_dll.mod);
  if (lies_in_ember_mods(folder) && !sorted_dll_files(folder).empty())
    return read_mod_identity(DetectedClass::Ember, Engine::Ember, folder, std::nullopt,
                             "this Ember mod");
  return std::nullopt;
}

}  // namespace quol::engines
