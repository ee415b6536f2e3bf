/*
 * Tells apart DLLs that are mods of other engines, DLLs that are themselves mod loaders, and
 * ordinary DLLs, and looks for such files in folders. A single image is judged first by the names
 * it exports, then by its identification, and a loader comes back with the sentence that refuses
 * it. The folder lookups sort their candidates before opening or identifying them, so that answers
 * don't depend on the order in which the system lists files. A file that can't be read or parsed
 * is passed over or counts as no match, without an error.
 */
#include "manage/engines/mod_dll.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/mapped_file.hpp"
#include "host/unicode.hpp"
#include "manage/engines/detect.hpp"
#include "manage/engines/table.hpp"
#include "manage/foundation/util.hpp"

namespace quol::engines {
namespace {

bool has_export(std::span<const std::string> exports, std::string_view name) {
  return std::ranges::find(exports, name) != exports.end();
}

// A name that can't be given as text becomes empty; it then matches no loader slot and not the
// core DLL's name, while the export rules still apply.
std::string file_name_text(const std::filesystem::path& path) {
  return util::file_name_text(path).value_or("");
}

// The extension of a file name: the text after its last '.', none when the only '.' is the first
// character.
std::string_view extension_of(std::string_view name) {
  // `mod.old.DLL` gives `DLL`; a name that ends in a dot gives an empty text, since `substr` may
  // start at the end.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return {};
  return name.substr(dot + 1);
}

DetectedMod loader_mod(Engine engine, const std::filesystem::path& path, std::string_view name) {
  return detected_mod(DetectedClass::Loader, engine, path, loader_not_a_mod_message(engine, name));
}

// What `read` answers about the bytes of a file's PE image and the image's headers; false when
// the file cannot be read whole or holds no PE image.
template <typename Read>
bool read_image(const std::filesystem::path& path, Read read) {
  // `parsed` lives only inside the callback, so `read` has to return its answer rather than keep
  // references to the headers.
  const auto answer = host::fs::read_mapped(path, [&](std::span<const std::byte> raw) {
    const pe::Bytes bytes(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    auto parsed = pe::parse_pe(bytes);
    return parsed && read(bytes, *parsed);
  });
  return answer.value_or(false);
}

std::optional<DetectedMod> classify_mod_dll_with(const std::filesystem::path& path, pe::Bytes image,
                                                 std::span<const std::string> exports,
                                                 const pe::DllIdentity* known);

}  // namespace

std::optional<DetectedMod> classify_mod_dll(const std::filesystem::path& path, pe::Bytes image,
                                            std::span<const std::string> exports) {
  return classify_mod_dll_with(path, image, exports, nullptr);
}

std::optional<DetectedMod> classify_mod_dll(const std::filesystem::path& path, pe::Bytes image,
                                            std::span<const std::string> exports,
                                            const pe::DllIdentity& identity) {
  return classify_mod_dll_with(path, image, exports, &identity);
}

namespace {

// `known` may be null: the image is then identified here, and only if the exports haven't settled
// the answer. An empty export list merely matches no export rule and leaves the identification to
// decide.
std::optional<DetectedMod> classify_mod_dll_with(const std::filesystem::path& path, pe::Bytes image,
                                                 std::span<const std::string> exports,
                                                 const pe::DllIdentity* known) {
  if (!pe::is_x64_dll(image))
    return std::nullopt;
  const std::string name = file_name_text(path);

  struct ExportRule {
    std::initializer_list<std::string_view> exports;
    Engine engine;
  };
  // Rules are tried from top to bottom and one listed export is enough. A DLL that exports both
  // `FlameStartRuntime` and `shroudlink_mod_v2` is thus taken for Flame.
  static const ExportRule kRules[] = {
      {{"GreeneyeModStart"}, Engine::GreenEye},
      {{"enshwick_mod_abi", "enshwick_mod_query", "enshwick_mod_init"}, Engine::Enshwick},
      {{"FlameStartRuntime"}, Engine::Flame},
      {{"CreateModInstance"}, Engine::Shroudtopia},
      {{"shroudlink_mod_v2", "shroudlink_mod_v1"}, Engine::ShroudLink},
  };
  for (const ExportRule& rule : kRules)
    if (std::ranges::any_of(rule.exports,
                            [&](std::string_view e) { return has_export(exports, e); }))
      return detected_mod(mod_class_of_engine(rule.engine), rule.engine, path,
                          describe_engine_mod(rule.engine, name));

  constexpr std::string_view kChestsort = "chestsort_server_";
  const std::string_view raw(reinterpret_cast<const char*>(image.data()), image.size());
  // All conditions must hold, since any file can be given this name. The search through the whole
  // image comes last, so it runs only for a DLL whose name and exports already fit.
  if (util::eq_ignore_ascii_case(name, "shroudlink_core.dll") && !exports.empty() &&
      has_export(exports, "CrashHandlerFactory") && has_export(exports, "DirectInput8Create") &&
      raw.find(kChestsort) != std::string_view::npos)
    return loader_mod(Engine::ShroudLink, path, name);

  // `made` owns the identity when the caller gave none and must outlive the reference below; with
  // a given identity nothing is computed or copied.
  std::optional<pe::DllIdentity> made;
  const pe::DllIdentity& identity = known ? *known : made.emplace(pe::identify_dll(image));
  const auto engine = engine_from_engine_kind(identity.kind);
  if (!engine || *engine == Engine::Quol)
    return std::nullopt;
  // The first three count as loaders only under a name that a loader slot takes: an image
  // identified as ReShade is refused as `dxgi.dll` (slot 11), but under the name `ReShade64.dll`
  // it gives nothing.
  switch (*engine) {
    case Engine::Aldrich:
    case Engine::ReShade:
    case Engine::ChainLoader:
      if (!is_loader_slot_dll_name(name))
        return std::nullopt;
      break;
    case Engine::ShroudLink:
      if (is_shroudlink_dinput8_proxy(name, image, exports))
        return std::nullopt;
      break;
    default:
      break;
  }
  return loader_mod(*engine, path, name);
}

}  // namespace

// The switch has no default: only `Engine::Quol` leaves it by `break` to reach the last sentence,
// and an engine added without a case would get that sentence too.
std::string loader_not_a_mod_message(Engine engine, std::string_view file_name) {
  switch (engine) {
    case Engine::Emf:
    case Engine::ShroudForge:
    case Engine::Eml:
    case Engine::Set:
    case Engine::Enshwick:
    case Engine::GreenEye:
    case Engine::Shroudtopia:
    case Engine::Flame:
    case Engine::ShroudLink: {
      const std::string_view name = engine_short_name(engine);
      return fmt::format("{}'s own loader is in this package: not needed, Quol runs {} mods", name,
                         name);
    }
    case Engine::Ember:
      return "Ember's own loader is in this package: not needed, and Quol can't run Ember mods yet";
    case Engine::ModLoaderProxy:
    case Engine::ChainLoader:
      return fmt::format("{} is {}: not needed, Quol loads DLL mods itself", file_name,
                         engine_display_name(engine));
    case Engine::UltimateAsiLoader:
      return fmt::format(
          "{} is {}, {}: Quol doesn't manage it, copy it into the Enshrouded folder yourself",
          file_name, engine_display_name(engine), engine_info(engine).description);
    case Engine::Aldrich:
      return fmt::format(
          "{} is {}, which runs on its own from the Enshrouded folder: Quol doesn't manage it, "
          "copy its files there yourself",
          file_name, engine_display_name(engine));
    case Engine::LiveMap:
    case Engine::SharedXp:
      return fmt::format(
          "{} is {}, a stand-alone server mod: Quol doesn't manage it, copy it into the server "
          "folder yourself",
          file_name, engine_display_name(engine));
    case Engine::ReShade:
      return fmt::format(
          "{} is ReShade, which runs on its own next to Quol: Quol doesn't manage it, copy it "
          "into the Enshrouded folder yourself",
          file_name);
    case Engine::Quol:
      break;
  }
  return fmt::format(
      "{} is Quol's own loader: install or update Quol on the Runtime page instead of adding it "
      "as a mod",
      file_name);
}

std::optional<std::size_t> loader_slot_of(std::string_view file_name) {
  for (std::size_t slot = 0; slot < LOADER_SLOT_DLLS.size(); ++slot)
    if (util::eq_ignore_ascii_case(file_name, LOADER_SLOT_DLLS[slot]))
      return slot;
  return std::nullopt;
}

bool is_loader_slot_dll_name(std::string_view file_name) {
  return loader_slot_of(file_name).has_value();
}

std::vector<std::filesystem::path> sorted_dll_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  auto entries = host::fs::list_dir(folder);
  if (!entries)
    return out;
  for (const host::fs::DirEntry& entry : *entries) {
    const std::filesystem::path path = folder / entry.name;
    // The lossy text serves only the extension test; the path keeps the name as listed, so a file
    // whose name doesn't decode cleanly can still be opened.
    if (!util::eq_ignore_ascii_case(extension_of(host::unicode::lossy_utf8(entry.name)), "dll"))
      continue;
    const auto meta = host::fs::stat(path);
    if (meta && meta->type == host::fs::FileType::Regular)
      out.push_back(path);
  }
  std::ranges::stable_sort(out);
  return out;
}

std::optional<std::filesystem::path> sole_plain_dll_of_folder(const std::filesystem::path& folder) {
  const auto dlls = sorted_dll_files(folder);
  // Loaders count as well: a plain DLL beside a loader DLL gives nothing.
  if (dlls.size() != 1)
    return std::nullopt;
  // The 64-bit test is needed beside the classification: `classify_mod_dll` also answers nothing
  // for an image that is no 64-bit DLL, which would otherwise pass as plain here.
  const bool plain = read_image(dlls.front(), [&](pe::Bytes bytes, const pe::PeImage& parsed) {
    return pe::is_x64_dll(parsed) && !classify_mod_dll(dlls.front(), bytes, parsed.export_names);
  });
  if (!plain)
    return std::nullopt;
  return dlls.front();
}

std::vector<FolderDll> identify_folder_dlls(const std::filesystem::path& folder) {
  std::vector<FolderDll> found;
  auto entries = host::fs::list_dir(folder);
  if (!entries)
    return found;
  for (const host::fs::DirEntry& entry : *entries) {
    if (entry.type == host::fs::FileType::Directory || entry.type == host::fs::FileType::Symlink)
      continue;
    std::string name = host::unicode::lossy_utf8(entry.name);
    // Slot names are pure ASCII, so a lossy name that matches one is exact and can be joined to
    // the folder again below.
    if (const auto slot = loader_slot_of(name))
      found.push_back({*slot, std::move(name), {}});
  }
  // Names that differ only in case, such as `DXGI.dll` and `dxgi.dll`, share a slot, so the name
  // settles their order.
  std::ranges::sort(found, [](const FolderDll& a, const FolderDll& b) {
    return std::tie(a.slot, a.file_name) < std::tie(b.slot, b.file_name);
  });
  std::vector<FolderDll> out;
  for (FolderDll& dll : found) {
    // No result drops the entry; a result without a size keeps it but leaves `identity` empty.
    auto identity = pe::identify_dll_file_cached(folder / dll.file_name);
    if (!identity)
      continue;
    if (identity->size)
      dll.identity = std::move(*identity);
    out.push_back(std::move(dll));
  }
  return out;
}

std::optional<std::pair<Engine, std::string>> find_loader_dll(const std::filesystem::path& folder) {
  for (const std::filesystem::path& path : sorted_dll_files(folder)) {
    const auto identity = pe::identify_dll_file_cached(path);
    if (!identity || identity->kind == EngineKind::Quol)
      continue;
    const auto engine = engine_from_engine_kind(identity->kind);
    if (!engine)
      continue;
    const auto value = static_cast<int>(*engine);
    // Relies on the order of the enumerators: whatever stands from `Emf` to `Ember` counts as a
    // loader to report, so moving or inserting an engine there changes the answer.
    if (value < static_cast<int>(Engine::Emf) || value > static_cast<int>(Engine::Ember))
      continue;
    // The proxy can be identified as ShroudLink too, so it is told apart by a look at the file,
    // and the search goes on with the next DLL.
    if (*engine == Engine::ShroudLink && is_shroudlink_dinput8_proxy_file(path))
      continue;
    return std::pair{*engine, file_name_text(path)};
  }
  return std::nullopt;
}

bool is_shroudlink_mod_file(const std::filesystem::path& path) {
  return read_image(path, [](pe::Bytes, const pe::PeImage& parsed) {
    const auto& exports = parsed.export_names;
    return has_export(exports, "shroudlink_mod_v2") || has_export(exports, "shroudlink_mod_v1");
  });
}

}  // namespace quol::engines
