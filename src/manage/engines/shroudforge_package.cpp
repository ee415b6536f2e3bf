/*
 * Reads, recognises and validates ShroudForge package folders. Recognition (`is_package`,
 * `package_runs_on_shroudforge`) reads leniently and answers yes or no, whereas validation reads
 * strictly and stops at the first problem with a message. Both go through `parse_package_json`,
 * which holds the size limit and the JSON rules. `validate` takes mod.json first, then the
 * optional extended.mod.json, derives launcher and targets from the two, and checks the settings
 * last against the capabilities mod.json declares.
 */
#include "manage/engines/shroudforge_package.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/foundation/util.hpp"

namespace quol::shroudforge {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ascii_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Keeps empty pieces, and an empty text gives one empty piece. `is_strict_version` relies on this
// to refuse `1..2` and a dangling `1.2.3-`. The views point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t next = text.find(separator, pos);
    out.push_back(
        text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (next == std::string_view::npos)
      return out;
    pos = next + 1;
  }
}

// Elements that are not texts are dropped silently, and a missing or non-array list gives an empty
// result, so callers that need strictness must check beforehand, as `validate` does for targets.
std::vector<std::string> text_elements(const json::Value* list) {
  std::vector<std::string> out;
  if (list == nullptr || list->as_array() == nullptr)
    return out;
  for (const json::Value& element : *list->as_array()) {
    if (const std::string* text = element.as_string())
      out.push_back(*text);
  }
  return out;
}

// Unlike `text_elements` this keeps elements of every type, unchecked.
std::vector<json::Value> elements(const json::Value* list) {
  if (list == nullptr || list->as_array() == nullptr)
    return {};
  return *list->as_array();
}

bool is_text(const json::Value* value) {
  return value != nullptr && value->as_string() != nullptr;
}

bool names_shroudforge_schema(const json::Value& manifest) {
  const json::Value* schema = manifest.find("$schema");
  return is_text(schema) &&
         util::ascii_lower(*schema->as_string()).find("shroudforge") != std::string::npos;
}

std::optional<json::Value> read_lenient_value(const std::filesystem::path& path) {
  auto document = read_package_json(path, Strictness::Lenient);
  if (!document)
    return std::nullopt;
  return jsonc::to_value(document->root);
}

// The extension must be lower-case `lua` here, and just the direct entries of `src` are looked at.
bool src_has_lua_entry(const std::filesystem::path& folder) {
  const auto entries = host::fs::list_dir(folder / "src");
  if (!entries)
    return false;
  return std::ranges::any_of(*entries, [](const host::fs::DirEntry& entry) {
    const std::size_t dot = entry.name.rfind('.');
    return dot != std::string::npos && dot != 0 && entry.name.substr(dot + 1) == "lua";
  });
}

Error refuse(std::string message) {
  return util::invalid_argument(std::move(message));
}

// Declared ahead because the two public entry points below call it before its definition; both
// unnamed namespaces of this source are the same one.
Result<ShroudForgePackage> validate(const std::filesystem::path& folder,
                                    std::optional<std::string_view> extended_text);

}  // namespace

bool is_package_file(const std::filesystem::path& path) {
  const auto meta = host::fs::stat(path);
  return meta && meta->type == host::fs::FileType::Regular;
}

Result<jsonc::JsoncDocument> read_package_json(const std::filesystem::path& path,
                                               Strictness strictness) {
  auto fd = util::in_context(host::fs::open_read(path), "reading", path);
  if (!fd)
    return std::unexpected(std::move(fd).error());
  // Reads one byte past the limit so that `parse_package_json` can see that the file is too large;
  // a read cut at the limit would look like a complete file.
  const std::string bytes = QUOL_TRY(util::in_context(
      host::fs::read_up_to(fd->get(), kMaxPackageFileBytes + 1), "reading", path));
  return parse_package_json(bytes, path, strictness);
}

Result<jsonc::JsoncDocument> parse_package_json(std::string_view bytes,
                                                const std::filesystem::path& path,
                                                Strictness strictness) {
  // Checked here rather than in the file reader, so that extended text passed in from memory obeys
  // the same limit.
  if (bytes.size() > kMaxPackageFileBytes)
    return std::unexpected(
        refuse(fmt::format("{} is larger than 2 MiB", util::path_display(path))));
  // The strict parse serves only as a gate and its value is dropped; the document returned comes
  // from the jsonc parser below, which keeps the node tree and text.
  if (strictness == Strictness::Strict) {
    if (auto strict = json::parse(bytes); !strict)
      return std::unexpected(
          refuse(fmt::format("ShroudForge would refuse {}: strict JSON is required: {}",
                             util::path_display(path), strict.error().message)));
  }
  auto document = jsonc::parse_bytes(bytes);
  if (!document)
    return std::unexpected(util::error_from_parse(
        fmt::format("not valid JSON ({})", jsonc::to_string(document.error()))));
  // Runs in both modes, so lenient reading skips the strict parse above but not this check.
  if (auto problem = jsonc::check_strict_json(document->root, document->text))
    return std::unexpected(refuse(fmt::format("{}: {}", util::path_display(path), *problem)));
  return std::move(*document);
}

bool is_strict_version(std::string_view version) {
  // The first `-` or `+` ends the core; without one `cut` is npos and the core is the whole text.
  const std::size_t cut = version.find_first_of("-+");
  const std::string_view core = version.substr(0, cut);
  const auto parts = split(core, '.');
  if (parts.size() != 3)
    return false;
  for (std::string_view part : parts) {
    // `1.02.0` is refused for its leading zero, `1.0.2` is fine.
    if (part.empty() || !std::ranges::all_of(part, is_digit) || (part.size() > 1 && part[0] == '0'))
      return false;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Digits alone can still overflow: a part above 18446744073709551615 sets `ec` and is refused.
    if (ec != std::errc() || ptr != part.data() + part.size())
      return false;
  }
  if (cut == std::string_view::npos)
    return true;
  const bool prerelease = version[cut] == '-';
  // Everything after the cut is one suffix. In `1.2.3-rc.1+b` the identifiers are `rc` and `1+b`,
  // and the `+` refuses it, so a prerelease and a build suffix cannot be combined.
  for (std::string_view identifier : split(version.substr(cut + 1), '.')) {
    if (identifier.empty() ||
        !std::ranges::all_of(identifier, [](char c) { return is_ascii_alnum(c) || c == '-'; }))
      return false;
    // Leading zeros matter only for purely numeric prerelease identifiers: `1.2.3-01` is refused,
    // while `1.2.3-0a` and `1.2.3+01` pass.
    if (prerelease && identifier.size() > 1 && identifier[0] == '0' &&
        std::ranges::all_of(identifier, is_digit))
      return false;
  }
  return true;
}

CapabilityFlags capability_flags(std::span<const std::string> capabilities) {
  CapabilityFlags flags;
  for (const std::string& capability : capabilities) {
    // Two spellings set the same flag; capabilities not named here are ignored.
    if (capability == "runtime-register-dll" || capability == "runtime")
      flags.runtime = true;
    if (capability == "patch")
      flags.patch = true;
  }
  return flags;
}

Result<ShroudForgePackage> validate_package(const std::filesystem::path& folder) {
  return validate(folder, std::nullopt);
}

Result<ShroudForgePackage> validate_package_with_extended(const std::filesystem::path& folder,
                                                          std::string_view extended_text) {
  return validate(folder, extended_text);
}

namespace {

// With `extended_text` given, that text is validated in place of the file on disk, and the package
// counts as having an extended.mod.json even if the folder has none.
Result<ShroudForgePackage> validate(const std::filesystem::path& folder,
                                    std::optional<std::string_view> extended_text) {
  const auto mod_document = QUOL_TRY(read_package_json(folder / "mod.json", Strictness::Strict));
  const json::Value manifest = jsonc::to_value(mod_document.root);

  const json::Value* id = manifest.find("id");
  if (!is_text(id)) {
    std::string shown = util::path_display(folder);
    // Trailing slashes are dropped so the message does not show a doubled one; a bare `/` is kept.
    while (shown.size() > 1 && shown.ends_with('/'))
      shown.pop_back();
    return std::unexpected(refuse(fmt::format("{}/mod.json has no \"id\"", shown)));
  }
  const json::Value* version = manifest.find("version");
  if (!is_text(version) || !is_strict_version(*version->as_string()))
    return std::unexpected(refuse(
        "ShroudForge would refuse mod.json version: expected a strict three-part version with "
        "at most a prerelease or build suffix"));

  ShroudForgePackage package;
  package.path = folder;
  package.has_extended_mod_json =
      extended_text.has_value() || is_package_file(folder / "extended.mod.json");
  // An empty object stands in when there is no extended file, so the lookups of settings,
  // launcher, targets and groups below find nothing and need no separate branch.
  json::Value extended = json::Object{};
  jsonc::JsoncNode extended_root;
  if (package.has_extended_mod_json) {
    const std::filesystem::path file = folder / "extended.mod.json";
    auto document =
        QUOL_TRY(extended_text ? parse_package_json(*extended_text, file, Strictness::Strict)
                               : read_package_json(file, Strictness::Strict));
    extended = jsonc::to_value(document.root);
    // The node tree is kept beside the converted value because `settings_in_file_order` takes
    // both.
    extended_root = std::move(document.root);
    if (extended.as_object() == nullptr)
      return std::unexpected(refuse("extended.mod.json is not a JSON object"));
    const json::Value* schema_version = extended.find("schemaVersion");
    // The number may be held as a double or as an integer, so `1` and `1.0` both pass, while the
    // text "1" does not.
    const bool schema_ok =
        schema_version != nullptr && schema_version->is_number() &&
        (schema_version->as_double() ? *schema_version->as_double() == 1.0
                                     : schema_version->as_u64() && *schema_version->as_u64() == 1);
    if (!schema_ok)
      return std::unexpected(refuse(
          "ShroudForge would refuse extended.mod.json: required schemaVersion must be the number "
          "1"));
    const json::Value* enabled = extended.find("enabled");
    if (enabled == nullptr || enabled->as_bool() == nullptr)
      return std::unexpected(
          refuse("ShroudForge would refuse extended.mod.json: required enabled must be a boolean"));
    package.enabled = *enabled->as_bool();
  }

  const json::Value* settings = extended.find("settings");
  if (settings != nullptr && settings->as_object() == nullptr)
    return std::unexpected(refuse("extended.mod.json settings must be an object"));
  const json::Value* launcher = extended.find("launcher");
  if (launcher != nullptr &&
      !(is_text(launcher) && (*launcher->as_string() == "EML" || *launcher->as_string() == "SF")))
    return std::unexpected(
        refuse("ShroudForge would refuse extended.mod.json: launcher must be EML or SF"));
  const json::Value* targets = extended.find("targets");
  if (targets != nullptr) {
    const json::Array* list = targets->as_array();
    const auto side = [](const json::Value& v) {
      return is_text(&v) && (*v.as_string() == "client" || *v.as_string() == "server");
    };
    // The size test comes before the element comparison: `["client"]` and `["server", "client"]`
    // pass, `["client", "client"]` and an empty list do not.
    const bool ok = list != nullptr && !list->empty() && list->size() <= 2 &&
                    std::ranges::all_of(*list, side) &&
                    (list->size() == 1 || (*list)[0] != (*list)[1]);
    if (!ok)
      return std::unexpected(
          refuse("ShroudForge would refuse extended.mod.json: targets must name client or server "
                 "without duplicates"));
  }

  // The launcher becomes EML by default only when there is no extended file. An extended file
  // without a launcher leaves the field at its initial value, and the target default below then
  // follows from that.
  if (launcher != nullptr)
    package.launcher = *launcher->as_string();
  else if (!package.has_extended_mod_json)
    package.launcher = "EML";
  // Stated targets win; otherwise an EML package gets both sides and any other just the client. A
  // folder with mod.json alone thus ends up as EML for client and server.
  if (targets != nullptr)
    package.targets = text_elements(targets);
  else if (package.launcher == "EML")
    package.targets = {"client", "server"};
  else
    package.targets = {"client"};

  if (settings != nullptr)
    package.settings = settings_in_file_order(*settings, extended_root);
  package.capabilities = text_elements(manifest.find("capabilities"));
  const CapabilityFlags flags = capability_flags(package.capabilities);
  for (ShroudForgeSetting& setting : package.settings) {
    // `package.settings` is filled only when `settings` exists, so dereferencing it inside this
    // loop is valid. The flags must be computed before, as the metadata check depends on them.
    const bool widened =
        QUOL_TRY(check_setting_metadata(setting, *settings->find(setting.key), flags));
    if (widened)
      package.widened_settings.push_back(setting.key);
  }
  // Takes the complete list, so it runs after the loop has checked each setting on its own.
  QUOL_TRY(check_enabled_when(package.settings));

  package.id = *id->as_string();
  // A missing or non-text name is no error here and falls back to the id, although `is_package`
  // does require a name.
  const json::Value* name = manifest.find("name");
  package.name = is_text(name) ? *name->as_string() : package.id;
  package.version = *version->as_string();
  const json::Value* description = manifest.find("description");
  if (is_text(description))
    package.description = *description->as_string();
  package.authors = text_elements(manifest.find("authors"));
  package.dependencies = elements(manifest.find("dependencies"));
  package.groups = elements(extended.find("groups"));
  package.all_settings_live = flags.runtime && !flags.patch;
  return package;
}

}  // namespace

bool is_package(const std::filesystem::path& folder) {
  const auto manifest = read_lenient_value(folder / "mod.json");
  if (!manifest || !is_text(manifest->find("id")) || !is_text(manifest->find("name")) ||
      !is_text(manifest->find("version")))
    return false;
  // The mere presence of one of these keys, whatever its value, rules the folder out, even if it
  // has an extended.mod.json.
  for (std::string_view key : {"dll", "main", "emf", "emfMin", "emf_api"}) {
    if (manifest->find(key) != nullptr)
      return false;
  }
  // One sign is enough beyond id, name and version; the checks on the folder run only while the
  // earlier ones have failed.
  return is_package_file(folder / "extended.mod.json") || names_shroudforge_schema(*manifest) ||
         is_package_file(folder / "mod.lua") || src_has_lua_entry(folder);
}

bool package_runs_on_shroudforge(const std::filesystem::path& folder) {
  if (is_package_file(folder / "extended.mod.json")) {
    const auto extended = read_lenient_value(folder / "extended.mod.json");
    // An extended.mod.json that cannot be read still counts for ShroudForge; its presence decides,
    // and mod.json is not consulted.
    if (!extended)
      return true;
    const json::Value* launcher = extended->find("launcher");
    // A missing launcher, or one that is no text, means ShroudForge. Case is ignored here, so
    // `eml` counts as EML, whereas `validate` accepts just the exact spelling.
    return !(is_text(launcher) && util::eq_ignore_ascii_case(*launcher->as_string(), "EML"));
  }
  // Without an extended.mod.json, only a `$schema` naming ShroudForge counts; a `mod.lua` or Lua
  // files in `src` make a package for `is_package` but do not decide this question.
  const auto manifest = read_lenient_value(folder / "mod.json");
  return manifest && names_shroudforge_schema(*manifest);
}

}  // namespace quol::shroudforge
