#include "manage/library/engine_import.hpp"

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/engines/enshwick_pack.hpp"
#include "manage/formats/jsonc.hpp"
#include "manage/library/dll_class.hpp"
#include "manage/library/import.hpp"
#include "manage/library/report.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/mods/text_file.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;

namespace {

// The largest mod.json whose id is read.
constexpr std::uint64_t kModJsonLimit = 1024 * 1024;

}  // namespace

Result<void> import_engine_mod(const stdfs::path&, const engines::DetectedMod& found,
                               const stdfs::path&, const records::ImportSource&,
                               library::ImportReport&) {
  const auto kind = library::library_kind_of(found.detected_class);
  return std::unexpected(util::error_new(
      ErrorCode::NotImplemented,
      fmt::format("{} mod import is not built yet",
                  kind ? manifest::mod_kind_name(*kind) : std::string_view("engine"))));
}

std::optional<json::Value> parse_manifest_json(const stdfs::path& path) {
  auto text = manifest::read_text_file(path);
  if (!text)
    return std::nullopt;
  std::string_view rest = *text;
  while (rest.starts_with("\xEF\xBB\xBF"))
    rest.remove_prefix(3);
  auto value = jsonc::parse_to_value(rest);
  if (!value)
    return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> mod_json_id(const stdfs::path& folder) {
  const stdfs::path file = folder / "mod.json";
  auto meta = host::fs::stat(file);
  if (!meta || meta->size > kModJsonLimit)
    return std::nullopt;
  auto document = parse_manifest_json(file);
  if (!document)
    return std::nullopt;
  return library::json_string_member(*document, "id");
}

bool is_enshwick_pack_folder(const stdfs::path& folder) {
  auto meta = host::fs::stat(folder / "pack.toml");
  if (!meta || meta->type != host::fs::FileType::Regular)
    return false;
  auto found = library::classify_import_source(folder);
  return found && found->detected_class == engines::DetectedClass::Enshwick;
}

std::optional<json::Value> read_engine_mod_manifest(const stdfs::path& folder) {
  if (is_enshwick_pack_folder(folder))
    return engines::read_enshwick_pack(folder);
  for (std::string_view name : {"mod.json", "flame.json", "shroudtopia.json"}) {
    if (auto document = parse_manifest_json(folder / name))
      return document;
  }
  return std::nullopt;
}

}  // namespace quol::engine_mods
