/*
 * Sorts a DLL by its bytes, not by its name alone. Single classification and the folder scan both
 * go through classify_file, which maps the file and passes the bytes to classify_image, where the
 * first matching rule decides. The export list travels with the result, so the scan can test it
 * without opening the file again. Read failures come back as refusals with the system's message.
 */
#include "manage/library/dll_class.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "host/mapped_file.hpp"
#include "host/unicode.hpp"
#include "manage/engines/dll_identity.hpp"
#include "manage/engines/mod_dll.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/names.hpp"
#include "manage/records/mod_names.hpp"

namespace quol::library {
namespace {

constexpr std::string_view kDinput8Export = "DirectInput8Create";

bool has_export(std::span<const std::string> exports, std::string_view name) {
  return std::ranges::find(exports, name) != exports.end();
}

// Only a view of the same memory, so it must not outlive the mapping.
pe::Bytes bytes_of(std::span<const std::byte> raw) {
  return {reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()};
}

// A classification and the export list it was made with.
struct Classified {
  FoundMod found;
  std::vector<std::string> exports;
};

// Leaves id, version and entry file unset and the export list empty, so later export tests on a
// refusal fail.
Classified refused(std::string source, std::string note) {
  return {new_found_mod(std::move(source), FoundKind::Refused, std::nullopt, std::nullopt,
                        std::nullopt, std::move(note)),
          {}};
}

Classified classify_image(const std::filesystem::path& path, pe::Bytes image, std::string source,
                          const std::string& stem_id) {
  auto parsed = pe::parse_pe(image);
  if (!parsed || !pe::is_x64_dll(*parsed))
    return refused(std::move(source), "not a 64-bit Windows DLL");
  // Moved out of the parse result; from here on only this list may be used.
  std::vector<std::string> exports = std::move(parsed->export_names);
  const std::optional<std::string> file = util::file_name_text(path);
  const std::string version(default_version());
  auto made = [&](FoundKind kind, std::string note) {
    return new_found_mod(source, kind, stem_id, version, file, std::move(note));
  };

  // Comes before the export rules, so Quol's own loader is refused whatever it exports.
  const pe::DllIdentity identity = pe::identify_dll(image);
  if (identity.kind == EngineKind::Quol)
    return {made(FoundKind::Refused,
                 engines::loader_not_a_mod_message(Engine::Quol, file.value_or(""))),
            std::move(exports)};
  // Tested before the EMF export: a DLL with both exports is a Quol plugin.
  if (has_export(exports, "quol_plugin_main"))
    return {made(FoundKind::QuolPlugin, "a Quol plugin (exports quol_plugin_main)"),
            std::move(exports)};
  if (has_export(exports, "emf_mod_load"))
    return {made(FoundKind::Emf, "an EMF mod DLL (exports emf_mod_load); a mod.json is generated"),
            std::move(exports)};

  FoundMod found;
  if (auto engine = engines::classify_mod_dll(path, image, exports, identity)) {
    // Only a loader of the ChainLoader engine falls through. It is rebuilt below as a native DLL
    // mod, while other engine results are returned here with the id and version filled in.
    if (engine->detected_class != FoundKind::Loader || engine->engine != Engine::ChainLoader) {
      engine->id = stem_id;
      engine->version = version;
      // Another engine's mod DLL names no version of its own but may carry one in its version
      // resource, so that an update sorts above the version it replaces.
      if (engine->detected_class != FoundKind::Loader)
        engine->version = dll_file_version(std::as_bytes(image)).value_or(version);
      return {std::move(*engine), std::move(exports)};
    }
    found = made(FoundKind::NativeDllMod,
                 "a DLL mod that also loads the DLLs named in dinput8-chain.ini (Auto Loot Plus, "
                 "XHL-Core): a native mod, phase dllmain (chain-loaded)");
  } else if (has_export(exports, kDinput8Export)) {
    found = made(FoundKind::NativeDllMod,
                 "a DLL mod that loads as a DirectInput8 proxy: a native mod, phase dllmain "
                 "(chain-loaded)");
  } else {
    found = made(FoundKind::NativeDllMod, "a plain DLL: added as a native mod, loaded early");
  }

  // Only native DLL mods get this far, with the stem id as default. The host test goes first, so
  // the host keeps one id across builds even under a loader-slot name. Other DLLs under such a
  // name would share a stem id, so the hash start is added: stem id "abc" and a hash beginning
  // 1f2e3d give "abc-1f2e3d".
  if (is_xhl_plugin_host(image)) {
    found.id = "xhl-core";
  } else if (engines::is_loader_slot_dll_name(file.value_or(""))) {
    // The identification hashed these very bytes. A loader-slot name is ASCII, so its stem id is
    // its slug.
    found.id = fmt::format("{}-{}", stem_id, identity.sha256.value_or("").substr(0, 6));
  }
  return {std::move(found), std::move(exports)};
}

Classified classify_file(const std::filesystem::path& path) {
  std::string source = util::path_display(path);
  const std::string stem_id = name_mod_id(file_stem_text(path).value_or(""));
  // The callback gets a copy of the source text, because the failure branch below still needs the
  // original.
  auto classified = host::fs::read_mapped(path, [&](std::span<const std::byte> raw) {
    return classify_image(path, bytes_of(raw), source, stem_id);
  });
  if (!classified)
    return refused(std::move(source), util::error_from_io(classified.error()).message);
  return std::move(*classified);
}

}  // namespace

FoundMod classify_dll(const std::filesystem::path& path) {
  return classify_file(path).found;
}

bool is_xhl_plugin_host(pe::Bytes image) {
  // The tests run from narrow to wide: the text searches through the image happen only for a
  // 64-bit DLL with the right export.
  if (!pe::is_x64_dll(image))
    return false;
  const auto parsed = pe::parse_pe(image);
  if (!parsed || !has_export(parsed->export_names, kDinput8Export))
    return false;
  return pe::find_text_nocase(image, "XHL-Native-Plugin-Host.log") &&
         pe::find_text_nocase(image, "native-plugin.ini");
}

std::optional<std::filesystem::path> scan_folder_dlls(const std::filesystem::path& folder) {
  std::optional<std::filesystem::path> found;
  for (const std::filesystem::path& dll : engines::sorted_dll_files(folder)) {
    // The name is tested first, so DLLs with other names are never opened.
    if (!engines::is_loader_slot_dll_name(util::file_name_text(dll).value_or("")))
      continue;
    // One read serves the classification and the export test.
    const Classified classified = classify_file(dll);
    if (classified.found.detected_class != FoundKind::NativeDllMod ||
        !has_export(classified.exports, kDinput8Export))
      continue;
    // A second match makes the choice ambiguous and ends the scan with nothing. DLLs that failed
    // the tests above do not count: one proxy mod beside a refused DLL still gives the proxy.
    if (found)
      return std::nullopt;
    found = dll;
  }
  return found;
}

std::optional<std::pair<std::size_t, std::string>> entry_file_name(
    const std::filesystem::path& entry) {
  std::string name = host::unicode::lossy_utf8(entry.filename().native());
  // Counts bytes, not characters: a name of 15 bytes goes on to the slot lookup, one of 16 does
  // not.
  if (name.size() >= 16)
    return std::nullopt;
  const auto slot = engines::loader_slot_of(name);
  if (!slot)
    return std::nullopt;
  return std::pair{*slot, std::move(name)};
}

std::optional<std::string> json_string_member(const json::Value& object, std::string_view key) {
  if (!object.as_object())
    return std::nullopt;
  const json::Value* member = object.find(key);
  // A string of no characters is still a string and comes back as a present, empty value, which
  // callers must tell apart from nothing.
  if (!member || !member->as_string())
    return std::nullopt;
  return *member->as_string();
}

}  // namespace quol::library
